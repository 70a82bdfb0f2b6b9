// The terminal's PIN pad API (QX_PP...): every call looks up the system key
// "pinpad.serialModeEnabled" and runs either over a real PIN pad on a serial
// port (pinpad_protocol.h) or from the simulation file "PP.DAT" of KEY:VALUE
// lines. Calls answer the status codes of pinpad_protocol.h; texts come back
// in PpOutput buffers, emptied whenever the status does not carry them.
// Nothing here logs frames, PINs or card data.
#pragma once

#include <cstdint>
#include <string_view>

#include "libs/payment/pinpad_protocol.h"

bool QX_PPSerialMode();

int32_t QX_PPOpen(std::string_view port, PpOutput* name);
int32_t QX_PPAbort();
int32_t QX_PPClose(std::string_view message);
int32_t QX_PPInfo(std::string_view what, PpOutput* out);
int32_t QX_PPDisplay(std::string_view message);
int32_t QX_PPTableLoadInit(std::string_view acquirer, std::string_view timestamp);  // empty timestamp: the default
int32_t QX_PPTableLoadRec(std::string_view records);
int32_t QX_PPTableLoadEnd();
int32_t QX_PPGetTimeStamp(std::string_view text, PpOutput* out);
int32_t QX_PPGetEncrypt(std::string_view text, PpOutput* out);
int32_t QX_PPGetKSN(std::string_view text, PpOutput* out);
int32_t QX_PPStartRemoveCard(std::string_view message);
int32_t QX_PPRemoveCard(PpOutput* notification);
int32_t QX_PPStartGetPin(std::string_view text);
int32_t QX_PPGetPin(PpOutput* out, PpOutput* notification);
int32_t QX_PPStartGetCard(std::string_view request, std::string_view timestamp);
int32_t QX_PPGetCard(PpOutput* out, PpOutput* notification);
int32_t QX_PPStartCheckEvent(std::string_view text);
int32_t QX_PPCheckEvent(PpOutput* out);
int32_t QX_PPStartGetKey();
int32_t QX_PPGetKey();
int32_t QX_PPGetParameter(std::string_view text, PpOutput* out);
int32_t QX_PPStartGoOnChip(std::string_view first, std::string_view second);
int32_t QX_PPGoOnChip(PpOutput* out, PpOutput* notification);
int32_t QX_PPFinishChip(std::string_view first, std::string_view second, PpOutput* out);
int32_t QX_PPSetLanguage(std::string_view text);

// Closes the port and the simulation file (termination, tests).
void QX_PPReset();

// The simulation's text for a key table, for the fuzz target and tests:
// the values of PP.DAT's lines for the keys, concatenated (padded to widths
// where given). A missing file gives 31.
struct PpSimKey {
    const char* key;
    int width;  // 0: as it is
};
int32_t ppSimulate(const PpSimKey* keys, size_t count, bool padMissing, PpOutput* out);
