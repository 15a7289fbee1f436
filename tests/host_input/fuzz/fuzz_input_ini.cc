// Mutated "input.ini" texts applied to the gamepad mappings.
#include <string>

#include "host_input/input_binding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input_mapping_reset_defaults();
  input_device_mappings_clear();
  input_ini_apply(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
