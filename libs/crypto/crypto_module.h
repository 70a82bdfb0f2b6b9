// The crypt family of script modules: DES, AES and RSA over streams and
// buffers.
//   "package://libs#sec#crypt/crypt.wmlsc"  encrypt(crypto, input, output, length),
//                                           decrypt(crypto, input, output, length),
//                                           reset(crypto), description(crypto)
//   "package://libs#sec#crypt/des.wmlsc"    des(algorithm, mode, key, iv)   1 DES, 2 triple DES; 1 ECB, 2 CBC
//   "package://libs#sec#crypt/aes.wmlsc"    aes(mode, key, iv)              1 ECB, 2 CBC
//   "package://libs#sec#crypt/rsa.wmlsc"    create(modulus, exponent, padding), builtin(name, padding)
// Scripts hold a crypto as an external of kind 45. An input is a buffer, a
// script stream or any value read as its text; an output is a buffer (which
// ends up holding exactly the bytes written) or a script stream.
//
// RSA cryptos only encrypt. "builtin"("test", padding) uses the public key
// whose modulus is the system key "rsa.test.modulus" (hexadecimal; the
// built-in default when the key is absent) with exponent 65537.
#pragma once

bool VM_Crypto_register();

// The system key holding the modulus of the built-in "test" RSA key.
inline constexpr const char* kRsaTestModulusKey = "rsa.test.modulus";
