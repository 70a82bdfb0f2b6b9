// Block ciphers of the terminal: DES and triple DES (QX_DES*) and AES
// (QX_AES*), in ECB or CBC mode, without padding: data shorter than a whole
// block is extended with zero bytes. Used by the crypt methods, the secure
// channel and the crypto module.
//
// A context keeps its key schedules and, in CBC mode, a running
// initialisation vector that chains consecutive calls as if their data were
// one message, until QX_DESReset / QX_AESReset puts the initial vector back.
// A DES context has one running vector for both directions; an AES context
// keeps one for encryption and one for decryption.
//
// Contexts live in the arena; OpenSSL's cipher contexts behind them live on
// the host heap and are wiped when they are freed. Keys are never logged.
#pragma once

#include <cstdint>

#include "typed/typed_value.h"

struct QxDesContext;
struct QxAesContext;

inline constexpr int QX_CIPHER_ECB = 0;
inline constexpr int QX_CIPHER_CBC = 1;
inline constexpr int QX_DES_SINGLE = 0;
inline constexpr int QX_DES_TRIPLE = 1;  // EDE
inline constexpr uint32_t QX_DES_BLOCK = 8;
inline constexpr uint32_t QX_AES_BLOCK = 16;

// algorithm QX_DES_SINGLE or QX_DES_TRIPLE, mode QX_CIPHER_ECB or
// QX_CIPHER_CBC. Null when the key has fewer than 8 bytes, the mode is
// neither, CBC has no vector of at least 8 bytes, or memory runs out.
// Single DES uses the first 8 key bytes. Triple DES first extends a key
// shorter than 16 bytes to 16, and one of 17 to 23 bytes to 24, with zero
// bytes (the key blob itself is resized); 16 bytes give K1 K2 K1, 24 or
// more K1 K2 K3. CBC takes the first 8 bytes of iv.
QxDesContext* QX_DESCreate(int algorithm, int mode, TBlob* key, const TBlob* iv);
// Resize input and output to the input's length rounded up to 8 (the input
// is extended with zeros) and encipher. False for a missing argument or a
// rounded length past 65535.
bool QX_DESEncrypt(QxDesContext* context, TBlob* input, TBlob* output);
// Rounds the input up the same way and deciphers into output, which must
// already hold that many bytes (false otherwise).
bool QX_DESDecrypt(QxDesContext* context, TBlob* input, TBlob* output);
// The same on bytes: length must be a multiple of 8; input and output may
// be the same bytes.
bool QX_DESEncryptBytes(QxDesContext* context, const uint8_t* input, uint8_t* output, uint32_t length);
bool QX_DESDecryptBytes(QxDesContext* context, const uint8_t* input, uint8_t* output, uint32_t length);
// Running vector := initial vector. False for a missing context.
bool QX_DESReset(QxDesContext* context);
// Frees the context and clears the reference.
void QX_DESDestroy(QxDesContext** context);

// mode QX_CIPHER_CBC, anything else is ECB. Null when there is no key, the
// key is not 16, 24 or 32 bytes (AES-128, -192, -256), CBC has no vector of
// at least 16 bytes, or memory runs out. A vector given for ECB is kept but
// not used.
QxAesContext* QX_AESCreate(int mode, const TBlob* key, const TBlob* iv);
// As the DES functions, with blocks of 16 bytes.
bool QX_AESEncrypt(QxAesContext* context, TBlob* input, TBlob* output);
bool QX_AESDecrypt(QxAesContext* context, TBlob* input, TBlob* output);
bool QX_AESEncryptBytes(QxAesContext* context, const uint8_t* input, uint8_t* output, uint32_t length);
bool QX_AESDecryptBytes(QxAesContext* context, const uint8_t* input, uint8_t* output, uint32_t length);
// Both running vectors := the initial vector.
bool QX_AESReset(QxAesContext* context);
void QX_AESDestroy(QxAesContext** context);
