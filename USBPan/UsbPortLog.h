// A start-up diagnostic on the standard output: the USB port and serial
// number of each present device with the panel's vendor and product numbers.
#pragma once

// One "Port: ...   Serial number: ..." line per such device of the USB setup
// class; a device whose instance ID or port name cannot be read is skipped.
void LogUsbPorts();
