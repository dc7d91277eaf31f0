#include <cstdio>

namespace skrivo::bench {

int run_lines(int, char**) {
  std::fprintf(stderr, "not built yet\n");
  return 1;
}

}  // namespace skrivo::bench
