#include "startup.hpp"
#include "core/memory/allocator.hpp"

#include <csignal>
#include <cstring>
#include <iostream>

#ifdef TOLVANE_HAVE_DESKTOP
#include "desktop/desktop_app.hpp"
#endif

int main(int argc, char** argv) {
  tolvane::memory::restart_with_huge_pages(argv);
  // Output that nobody reads any more (a closed terminal, a pipe whose reader left) fails
  // its writes instead of ending the program; children get the default back when spawned.
  std::signal(SIGPIPE, SIG_IGN);
  bool serve = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serve") == 0) {
      serve = true;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "tolvane 1.3.1\n";
      return 0;
    }
  }
#ifdef TOLVANE_HAVE_DESKTOP
  if (!serve) return tolvane::desktop::run(argc, argv);
#endif
  (void)serve;
  return tolvane::startup::serve_main();
}
