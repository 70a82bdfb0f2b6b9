// The dial modem on a serial port: Hayes commands and the classification of
// the modem's answers with the texts of config.ini's [Modem] section. On the
// PC the modem does not dial: dialling and connection checks answer false,
// while the port itself stays usable (the direct stream of the comm module).
//
// Every operation needs a descriptor of kind 2 (modem) with a non-zero
// model; with any other it fails or does nothing.
//
// Classifying an answer line: a line that ended with a carriage return and
// does not start with a digit (a verbose answer) is compared, upper-cased,
// with the configured texts that are not empty, in this order, the first
// one contained in it giving the code: Ok 0, Ring 2, NoCarrier 3, Error 4,
// NoDialTone 6, Busy 7, NoAnswer 8, NoLine 254, Connect300 40, Connect600 9,
// Connect1200 5, Connect2400 10, Connect4800 11, Connect9600 12,
// Connect14400 14, Connect19200 16, Connect57600 18, Connect 1. The code
// becomes the modem's last result and replaces the line by its decimal text
// and a carriage return. A line that matches nothing is kept; a numeric
// answer is kept. A line never grows past its buffer: one of 40 characters
// or more is cut at the buffer's end.
#pragma once

#include <cstdint>
#include <string>

struct DevDescriptor;

inline constexpr uint32_t kModemLineLimit = 40;

// The modem message set: the init string and the answer texts, in the order
// of config.ini's [Modem] keys (InitString, HayesMsg_Ok, ...).
struct ModemMessages {
    std::string text[19];
};
// The message set of config.ini (the defaults where a key is missing or the
// file cannot be read).
ModemMessages QX_MdmLoadMessages();

// Classifies the line in buffer[0..*size) as above (the line is the bytes
// read, its carriage return included when one ended it); capacity is the
// buffer's size. Returns the code found, or -1 when the line was kept.
int QX_MdmClassifyLine(const ModemMessages& messages, uint8_t* buffer, uint32_t* size, uint32_t capacity);

bool QX_MdmInit(DevDescriptor* descriptor);
void QX_MdmReset(DevDescriptor* descriptor);
bool QX_MdmInfo(DevDescriptor* descriptor);
bool QX_MdmOpen(DevDescriptor* descriptor);
void QX_MdmClose(DevDescriptor* descriptor);  // also clears the last result
bool QX_MdmSend(const DevDescriptor* descriptor, const uint8_t* bytes, uint32_t length);
bool QX_MdmReceive(const DevDescriptor* descriptor, uint8_t* buffer, uint32_t* count, uint32_t firstByteMs,
                   uint32_t interByteMs);
void QX_MdmFlush(const DevDescriptor* descriptor, int type);
bool QX_MdmDCD(const DevDescriptor* descriptor);
bool QX_MdmDial(DevDescriptor* descriptor);        // false
bool QX_MdmConnected(const DevDescriptor* descriptor);  // false
bool QX_MdmWaitDataLink(DevDescriptor* descriptor);     // false
int32_t QX_MdmUpdateNativeError(DevDescriptor* descriptor);  // 0
// Drops the line when carrier detect is on: DTR off, 1 s, "+++", 1 s,
// "ATH0\r" (answer awaited up to 5 s), DTR on. Nothing when it is off.
bool QX_MdmHangUp(DevDescriptor* descriptor);
// Sends the command (nothing for an empty one) and reads and classifies one
// answer line of at most 40 characters; the result is that of the send.
bool QX_MdmSendCmd(DevDescriptor* descriptor, const char* command, uint32_t length, uint32_t timeoutMs);
// Reads one answer line (first byte within timeoutMs, 100 ms between bytes)
// into buffer until it is full, a read fails or a carriage return ends it; a
// line feed at the very start is dropped. Classifies it. size in: the
// buffer's size, out: the bytes now in it. True when anything was read.
bool QX_MdmReceiveCmd(DevDescriptor* descriptor, uint8_t* buffer, uint32_t* size, uint32_t timeoutMs);
bool QX_MdmGetLastError(int32_t* out);  // false without out
