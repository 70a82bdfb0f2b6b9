// The payment modules scripts call:
//   "package://libs#emv/emv.wmlsc"  the EMV kernel over simulated cards (CHIP and MAG folders)
//   "package://libs#emv/pp.wmlsc"   the PIN pad: serial protocol or the "PP.DAT" simulation
//   "package://libs#tlv/tlv.wmlsc"  BER-TLV data objects on streams
#pragma once

bool VM_EMV_Register();
bool VM_PP_Register();
bool VM_TLV_Register();
