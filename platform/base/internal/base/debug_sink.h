// Where the layers' debug channels (DbgPrintEx, OutputDebugString) deliver
// their formatted text; sim/debug_output.h reads it back line by line.
#pragma once

#include <cstdint>
#include <string>

namespace base {

void CaptureDebugText(uint32_t componentId, uint32_t level, const std::string& text);

} // namespace base
