// A one-byte register command as the panel fills it.
#pragma once

#include "shared/HidCommand.h"

namespace hidapptest {

inline HidCommand RegisterCommand(uint8_t registerNumber, uint8_t value)
{
    HidCommand command{};
    command.guard[0] = HID_CMD_GUARD[0];
    command.guard[1] = HID_CMD_GUARD[1];
    command.registerNumber = registerNumber;
    command.dataLength = 1;
    command.data[0] = value;
    return command;
}

} // namespace hidapptest
