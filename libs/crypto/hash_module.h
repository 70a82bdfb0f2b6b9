// The hash family of script modules: streaming digests and check digits.
//   "package://libs#sec#hash/hash.wmlsc"  update(hash, data, length), digest(hash), description(hash)
//   "package://libs#sec#hash/crc.wmlsc"   create(initial value)   CRC-32, digest 4 bytes, least significant first
//   "package://libs#sec#hash/md5.wmlsc"   create()                MD5, 16 bytes
//   "package://libs#sec#hash/sha.wmlsc"   create()                SHA-1, 20 bytes
//   "package://libs#sec#hash/dv.wmlsc"    create(text, method), calculate(dv), check(dv)
// Scripts hold a hash as an external of kind 35. A digest covers everything
// fed so far and does not end the hash: more data may follow.
#pragma once

bool VM_Hash_register();
bool VM_Hash_crc_register();
bool VM_Hash_md5_register();
bool VM_Hash_dv_register();
bool VM_Hash_sha_register();
