// Typed values: the data model shared by native libraries, record files and
// the script Type library.
//
// A typed value is an arena record of one of 35 kinds. It does not carry its
// own kind: whoever holds it (a variant, a structure field, a typed-value
// external, a record-file column) knows it, and passes it as the first
// argument of the generic functions (TypeCreate, TypeDestroy, ...).
// Every block comes from the terminal arena (QX_Mem functions); a typed value
// owns everything it points to.
#pragma once

#include <cstddef>
#include <cstdint>

enum QxTypeKind : uint32_t {
    QX_TYPE_NONE = 0,
    QX_TYPE_BYTE = 1,
    QX_TYPE_WORD = 2,
    QX_TYPE_DWORD = 3,
    QX_TYPE_STRING = 4,
    QX_TYPE_LONGSTRING = 5,
    QX_TYPE_BCDSTRING = 6,
    QX_TYPE_MEMO = 7,
    QX_TYPE_LONGMEMO = 8,
    QX_TYPE_BLOB = 9,
    QX_TYPE_DATE = 10,
    QX_TYPE_TIME = 11,
    QX_TYPE_MONEY = 12,
    QX_TYPE_ARRAY = 13,
    QX_TYPE_VARIANT = 14,
    QX_TYPE_BOOLEAN = 15,
    QX_TYPE_BITS = 16,
    QX_TYPE_CRYPT = 17,
    QX_TYPE_ITEMARRAY = 18,
    QX_TYPE_STRUCT = 19,
    QX_TYPE_BYTELIST = 20,
    QX_TYPE_WORDLIST = 21,
    QX_TYPE_DWORDLIST = 22,
    QX_TYPE_BOOLEANLIST = 23,
    QX_TYPE_STRINGLIST = 24,
    QX_TYPE_LONGSTRINGLIST = 25,
    QX_TYPE_DATETIME = 26,
    QX_TYPE_BITMAP = 27,
    QX_TYPE_COMPRESSED = 28,
    QX_TYPE_LONGBLOB = 29,
    QX_TYPE_SDWORD = 30,
    QX_TYPE_VERSION = 31,
    QX_TYPE_SBYTE = 32,
    QX_TYPE_SWORD = 33,
    QX_TYPE_VARINT = 34,
};
inline constexpr uint32_t QX_TYPE_COUNT = 35;

// Names of the kinds, index = code ("none", "byte", ... "varint").
extern const char* const* const strTypeNames;

// ---- records, one per kind -------------------------------------------------
// Fixed-size kinds are plain numbers: byte uint8_t, word uint16_t, dword uint32_t,
// date/time uint16_t (FAT layout), money int32_t, boolean uint8_t, sDWord int32_t,
// sByte int8_t, sWord int16_t, varint uint32_t.

struct TString {            // kind 4
    uint8_t zeroTerminated;
    uint8_t len;
    uint8_t* data;          // len bytes (+ NUL when zeroTerminated and len > 0)
};
struct TLongString {        // kind 5
    uint8_t zeroTerminated;
    uint16_t len;
    uint8_t* data;
};
struct TBcdString {         // kind 6
    uint8_t digits;
    uint8_t* data;          // (digits + 1) / 2 bytes, first digit in the high nibble
};
// Every list kind (memo, longMemo, array, struct, byteList ... longStringList):
// a count and a table of count pointers to separately created elements.
struct TList {
    uint16_t count;
    void** items;
};
struct TBlob {              // kind 9 (and itemArray, kind 18, has the same layout)
    uint16_t len;
    uint8_t* data;
};
using TItemArray = TBlob;
struct TVariant {           // kind 14
    uint32_t kind;          // code of the held value, 0 = empty
    void* value;
};
struct TBits {              // kind 16
    uint16_t count;         // number of bits; bit i in byte i/8 at position 7 - i%8
    uint8_t* data;
};
struct TCryptMethod;
struct TCrypt {             // kind 17
    TBlob* key;
    TBlob* initVector;
    uint32_t method;        // index into gCryptMethods
    uint8_t len;            // stored (enciphered) length
    uint8_t* data;
    const TCryptMethod* methodEntry;
};
struct TDateTime {          // kind 26
    uint16_t date;
    uint16_t time;
};
struct TLongBlob {          // kind 29
    uint32_t len;
    uint8_t* data;
};
struct TBitmap {            // kind 27
    TLongBlob* data;        // one-bit picture in bands of 8 rows
    uint16_t width;
    uint16_t height;
    uint32_t type;
};
struct TCompressed {        // kind 28
    uint16_t size;          // stored length + 2; 0 or 1 = nothing stored
    uint32_t cType;         // 0 stored as is, 1 zlib
    uint32_t type;          // kind code of the packed value
    uint8_t useData;        // 1: stored bytes in data; 0: in a file
    TBlob* data;
};
struct TVersion {           // kind 31
    uint8_t major, minor, release, build;
};

// ---- crypt methods -----------------------------------------------------------
using CryptWriteFn = bool (*)(const uint8_t* plain, uint8_t* out, uint32_t len, TCrypt* crypt);
using CryptReadFn = bool (*)(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt);
struct TCryptMethod {
    CryptWriteFn write;
    CryptReadFn read;
};
inline constexpr uint32_t QX_CRYPT_METHODS = 6;
extern TCryptMethod gCryptMethods[QX_CRYPT_METHODS];
// Entry 0 (none): copies the bytes as they are.
bool cryptNoneWrite(const uint8_t* plain, uint8_t* out, uint32_t len, TCrypt* crypt);
bool cryptNoneRead(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt);
bool CryptRegisterMethod(uint32_t index, const TCryptMethod* entry);
const TCryptMethod* CryptGetRegistered(uint32_t index);

// ---- generic operations ------------------------------------------------------
void* TypeCreate(uint32_t kind);
void TypeDestroy(uint32_t kind, void* holder);  // holder: address of the holder's pointer
// Writes the reset state into a record; frees nothing it pointed to (for a
// new record, or one whose contents were given away).
void TypeReset(uint32_t kind, void* value);
// Deep copy. When memory runs out: null for array, struct, bits and
// compressed; other kinds come back as far as they were copied.
void* TypeDup(uint32_t kind, const void* value);
bool TypeEquals(uint32_t kind, const void* a, const void* b);
uint32_t TypeSize(uint32_t kind, const void* value);
void TypeAssign(uint32_t kind, void* dst, const void* src);
// The element kind of a list kind (memo and stringList: string, struct:
// variant, byteList: byte, ...); 0 for a kind that is not a list. One column
// of the table of kinds, which every list walker reads.
uint32_t TypeListElementKind(uint32_t kind);

// ---- per-kind functions ------------------------------------------------------
// Texts longer than a field can hold (255 bytes for a string, 65535 for a
// longString, 255 digits for a bcdString) are cut at that maximum. The Set
// functions return the value, or null when it could not be made or the text
// could not be stored (an existing value is then left as it was).
TString* StringCreate(uint8_t len, uint8_t zeroTerminated);
bool StringResize(TString* s, uint32_t len);
TString* StringSet(TString* s, const char* text);
TString* StringSetF(TString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool StringGet(const TString* s, char* buffer);
uint32_t StringLen(const TString* s);
bool StringEquals(const TString* a, const TString* b);
bool StringCat(TString* s, const char* text);

TLongString* LongStringCreate(uint16_t len, uint8_t zeroTerminated);
bool LongStringResize(TLongString* s, uint32_t len);
TLongString* LongStringSet(TLongString* s, const char* text);
TLongString* LongStringSetF(TLongString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool LongStringGet(const TLongString* s, char* buffer);
uint32_t LongStringLen(const TLongString* s);
bool LongStringEquals(const TLongString* a, const TLongString* b);

bool MemoResize(TList* memo, uint32_t count);
bool MemoLinesAdd(TList* memo, const char* text);
bool MemoEquals(const TList* a, const TList* b);
bool LongMemoResize(TList* memo, uint32_t count);
bool LongMemoLinesAdd(TList* memo, const char* text);
bool LongMemoEquals(const TList* a, const TList* b);

bool StringListResize(TList* list, uint32_t count);
bool StringListAdd(TList* list, const char* text);
bool StringListSet(TList* list, uint32_t index, const char* text);
bool StringListEquals(const TList* a, const TList* b);
bool StringListSplitCreate(TList* list, char* text, const char* delimiters);
bool LongStringListResize(TList* list, uint32_t count);
bool LongStringListAdd(TList* list, const char* text);
bool LongStringListSet(TList* list, uint32_t index, const char* text);
bool LongStringListEquals(const TList* a, const TList* b);

bool ByteListResize(TList* list, uint32_t count);
bool ByteListAdd(TList* list, uint8_t value);
bool ByteListSet(TList* list, uint32_t index, uint8_t value);
bool ByteListEquals(const TList* a, const TList* b);
bool WordListResize(TList* list, uint32_t count);
bool WordListAdd(TList* list, uint16_t value);
bool WordListSet(TList* list, uint32_t index, uint16_t value);
bool WordListEquals(const TList* a, const TList* b);
bool DWordListResize(TList* list, uint32_t count);
bool DWordListAdd(TList* list, uint32_t value);
bool DWordListSet(TList* list, uint32_t index, uint32_t value);
bool DWordListEquals(const TList* a, const TList* b);
bool BooleanListResize(TList* list, uint32_t count);
// Resizes a list of any list kind with that kind's function; false for other kinds.
bool TypeListResize(uint32_t kind, TList* list, uint32_t count);
bool BooleanListAdd(TList* list, uint8_t value);
bool BooleanListSet(TList* list, uint32_t index, uint8_t value);
bool BooleanListEquals(const TList* a, const TList* b);

bool BlobResize(TBlob* blob, uint32_t len);
bool LongBlobResize(TLongBlob* blob, uint32_t len);
bool ItemArrayResize(TItemArray* item, uint32_t len);
bool BCDStringResize(TBcdString* bcd, uint32_t digits);
TBcdString* BCDStringSet(TBcdString* bcd, const char* text);

bool BitsResize(TBits* bits, uint32_t count);
bool BitsGet(const TBits* bits, uint32_t index);
bool BitsSet(TBits* bits, uint32_t index, bool value);
bool BitsAdd(TBits* bits, bool value);

bool ArrayResize(TList* array, uint32_t count);
bool ArrayAdd(TList* array, uint32_t len, const uint8_t* bytes);
bool ArraySet(TList* array, uint32_t index, uint32_t len, const uint8_t* bytes);
bool ArrayEquals(const TList* a, const TList* b);

bool StructResize(TList* st, uint32_t count);
bool StructAdd(TList* st, uint32_t kind);
bool StructEquals(const TList* a, const TList* b);

bool VariantCreateData(TVariant* variant, uint32_t kind);

bool BitmapResize(TBitmap* bitmap, uint32_t len);

bool VersionString(const TVersion* version, TString* string, bool full);
uint32_t VersionModule(TVersion* version, uint8_t a, uint8_t b, uint8_t c, uint8_t d);

TCrypt* CryptCreate(uint32_t len, uint32_t method, const TBlob* key);
bool CryptResize(TCrypt* crypt, uint32_t len);
bool CryptSet(TCrypt* crypt, const uint8_t* plain, uint32_t len);
bool CryptGet(TCrypt* crypt, uint8_t* out, uint8_t* outLen);
bool CryptGetString(TCrypt* crypt, char* buffer);
bool CryptGetStringZ(TCrypt* crypt, char* buffer);
bool CryptSetKey(TCrypt* crypt, const TBlob* blob);
bool CryptSetInitVector(TCrypt* crypt, const TBlob* blob);
bool CryptSetFromCrypt(TCrypt* dst, TCrypt* src);
bool CryptEquals(TCrypt* a, TCrypt* b);
