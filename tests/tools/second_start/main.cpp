// A later start of the program, as far as single instance goes: claims the
// instance in the folder given first and hands over its command line
// (without that folder). Exit 0: handed over; 3: became the running copy; 2: failed.
#include <string>
#include <vector>

#include "platform/linux/single_instance_linux.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> args = {argv[0]};
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  talvoro::platform::SingleInstanceLinux instance("id.talvoro.test", nullptr, argv[1]);
  auto claimed = instance.claim_single_instance(args);
  if (!claimed) return 2;
  return *claimed ? 3 : 0;
}
