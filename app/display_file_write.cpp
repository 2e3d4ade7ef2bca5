#include <cstdint>
#include <span>

#include "app/display_file.h"

namespace app {

int CreateDisplayFile(std::string_view name, platform::DosFile& file) {
  int err = file.Create(name);
  if (err != platform::kDosOk) file.Close();
  return err;
}

int WriteDisplayFile(platform::DosFile& file, std::string_view bytes) {
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
  int err = file.Seek(0);
  if (err == platform::kDosOk) {
    std::size_t put = 0;
    err = file.Write(data, put);
    if (err == platform::kDosOk && put != data.size()) err = platform::kDosGeneralFailure;
  }
  int closeErr = file.Close();
  return err != platform::kDosOk ? err : closeErr;
}

}  // namespace app
