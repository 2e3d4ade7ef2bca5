// Fuzz target for the kept-day reader: any bytes are either refused with a reason or read into
// exactly the records the header counts, which written again make a file of the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/kept_days.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  app::KeptDay kept;
  std::string problem;
  if (!app::DecodeKeptDay(bytes, kept, problem)) {
    if (problem.empty() || !kept.callers.empty()) std::abort();
    return 0;
  }
  if (app::EncodeKeptDay(kept).size() != size) std::abort();
  app::KeptDay again;
  if (!app::DecodeKeptDay(app::EncodeKeptDay(kept), again, problem) || again.callers != kept.callers ||
      again.day != kept.day) {
    std::abort();
  }
  return 0;
}
