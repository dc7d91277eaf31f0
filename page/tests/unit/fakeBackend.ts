// A fake backend for the stores: every call is recorded and stays pending
// until the test settles it, unless an answer function handles it at once.

export interface Call {
  name: string;
  args: Record<string, unknown>;
  settled: boolean;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export type Answer = (name: string, args: Record<string, unknown>) => { value: unknown } | { error: unknown } | undefined;

export class FakeBackend {
  calls: Call[] = [];
  constructor(public answer: Answer = () => undefined) {}

  callCommand = <T,>(name: string, args: Record<string, unknown> = {}): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const call: Call = {
        name,
        args,
        settled: false,
        resolve: (value) => {
          call.settled = true;
          resolve(value as T);
        },
        reject: (error) => {
          call.settled = true;
          reject(error);
        },
      };
      this.calls.push(call);
      const answer = this.answer(name, args);
      if (answer && "value" in answer) call.resolve(answer.value);
      else if (answer) call.reject(answer.error);
    });

  callsInFlight = () => this.calls.filter((c) => !c.settled).length;

  /** The pending calls named `name`, oldest first. */
  pending(name: string): Call[] {
    return this.calls.filter((c) => c.name === name && !c.settled);
  }

  /** Call names with their arguments, in order. */
  log(): string[] {
    return this.calls.map((c) => (Object.keys(c.args).length ? `${c.name} ${JSON.stringify(c.args)}` : c.name));
  }
}

/** Lets every settled promise run its continuations. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}
