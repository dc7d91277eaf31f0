#include <cstdio>

namespace skrivo::bench {

int run_classify(int, char**) {
  std::fprintf(stderr, "not built yet\n");
  return 1;
}

}  // namespace skrivo::bench
