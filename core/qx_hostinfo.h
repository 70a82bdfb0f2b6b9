// What the host tells about itself: operating-system version, disk and
// memory figures, a stable volume serial number and the USB hub count.
// Each answer is false (or 0) when the host cannot give it.
#pragma once

#include <cstddef>
#include <cstdint>

// "major.minor" of the running kernel (uname), into dst.
bool QX_HostOsVersion(char* dst, size_t size);
// Total and free space of the file system of the working directory, in KiB.
bool QX_HostDiskKiB(uint32_t* total, uint32_t* free);
// A serial number that stays the same across runs on this machine: the first
// 32 bits of the machine id, else the file-system id of the working directory.
bool QX_HostVolumeSerial(uint32_t* serial);
// USB hubs present (devices of class 09 under /sys/bus/usb/devices).
uint32_t QX_HostUsbHubCount();
// Root of the /sys and /etc reads ("/"); tests point it at a folder of their own.
void QX_HostInfoSetRoot(const char* root);
