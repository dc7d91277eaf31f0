#include <cstdio>

namespace skrivo::bench {

int run_session(int, char**) {
  std::fprintf(stderr, "not built yet\n");
  return 1;
}

}  // namespace skrivo::bench
