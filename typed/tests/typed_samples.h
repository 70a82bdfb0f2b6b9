// Populated sample values of every kind, for the table-driven tests.
#pragma once

#include <cstring>
#include <string>

#include "typed/tests/typed_test_support.h"

// A populated value of the kind; samples of different seeds (1, 2) differ.
inline void* MakeSample(uint32_t kind, int seed) {
    // Gives null when the kind cannot be created; the sweeps check for this.
    void* v = TypeCreate(kind);
    if (!v) return nullptr;
    // These write the first 1, 2 or 4 bytes of the value record; memcpy avoids any alignment
    // assumption for the wider writes.
    auto u8 = [&](uint8_t x) { *static_cast<uint8_t*>(v) = x; };
    auto u16 = [&](uint16_t x) { std::memcpy(v, &x, 2); };
    auto u32 = [&](uint32_t x) { std::memcpy(v, &x, 4); };
    // The seed as decimal text, appended to text samples so that seeds 1 and 2 give different
    // texts.
    std::string tag = std::to_string(seed);
    switch (kind) {
        case QX_TYPE_BYTE: u8(static_cast<uint8_t>(0xF0 + seed)); break;
        case QX_TYPE_WORD: u16(static_cast<uint16_t>(0x1234 + seed)); break;
        case QX_TYPE_DWORD: u32(0x89ABCDE0u + static_cast<uint32_t>(seed)); break;
        // Packs 44 from bit 9 up, 3 into bits 5 to 8 and the seed into the low five bits, so only
        // those low bits differ between seeds.
        case QX_TYPE_DATE: u16(static_cast<uint16_t>((44u << 9) | (3u << 5) | static_cast<uint32_t>(seed))); break;
        // Packs 13 from bit 11 up and 30 from bit 5, with the seed in the low bits.
        case QX_TYPE_TIME: u16(static_cast<uint16_t>((13u << 11) | (30u << 5) | static_cast<uint32_t>(seed))); break;
        // The cast keeps the two's complement bits, so seed 1 stores 0xFFFFFB1E.
        case QX_TYPE_MONEY: u32(static_cast<uint32_t>(-1250 * seed)); break;
        case QX_TYPE_BOOLEAN: u8(seed == 1 ? 1 : 0); break;
        case QX_TYPE_SDWORD: u32(static_cast<uint32_t>(-70000 * seed)); break;
        // Seed 1 stores 0xFF and seed 2 stores 0xFE.
        case QX_TYPE_SBYTE: u8(static_cast<uint8_t>(-seed)); break;
        case QX_TYPE_SWORD: u16(static_cast<uint16_t>(-300 * seed)); break;
        case QX_TYPE_VARINT: u32(300u * static_cast<uint32_t>(seed)); break;
        case QX_TYPE_VERSION: *static_cast<TVersion*>(v) = TVersion{2, static_cast<uint8_t>(seed), 3, 4}; break;
        case QX_TYPE_DATETIME:
            *static_cast<TDateTime*>(v) = TDateTime{static_cast<uint16_t>(0x5861 + seed), 0x6A00};
            break;
        case QX_TYPE_STRING: StringSet(static_cast<TString*>(v), ("alpha" + tag).c_str()); break;
        case QX_TYPE_LONGSTRING:
            // 300 copies of 'b' for seed 1 or 'c' for seed 2, more than the 255 characters a short
            // string keeps.
            LongStringSet(static_cast<TLongString*>(v), std::string(300, static_cast<char>('a' + seed)).c_str());
            break;
        // Five digits, an odd count, so the last packed byte has a pad nibble.
        case QX_TYPE_BCDSTRING: BCDStringSet(static_cast<TBcdString*>(v), ("1234" + tag).c_str()); break;
        case QX_TYPE_MEMO:
        case QX_TYPE_STRINGLIST: {
            auto* l = static_cast<TList*>(v);
            StringListAdd(l, "one");
            StringListAdd(l, ("two" + tag).c_str());
            // An empty line is included among the entries.
            StringListAdd(l, "");
            break;
        }
        case QX_TYPE_LONGMEMO:
        case QX_TYPE_LONGSTRINGLIST: {
            auto* l = static_cast<TList*>(v);
            // A 400-character line, longer than the 255 characters a short string keeps.
            LongStringListAdd(l, std::string(400, 'x').c_str());
            LongStringListAdd(l, ("line" + tag).c_str());
            break;
        }
        case QX_TYPE_BLOB:
        case QX_TYPE_ITEMARRAY: {
            auto* b = static_cast<TBlob*>(v);
            // Blob and item array share this case: four bytes, with only the last one depending on
            // the seed.
            BlobResize(b, 4);
            const uint8_t bytes[4] = {0, 1, 0, static_cast<uint8_t>(seed)};
            std::memcpy(b->data, bytes, 4);
            break;
        }
        case QX_TYPE_LONGBLOB: {
            auto* b = static_cast<TLongBlob*>(v);
            LongBlobResize(b, 70000);
            // Each byte is i * 7 + seed truncated to 8 bits, so seed 1 starts 1, 8, 15, 22.
            for (uint32_t i = 0; i < b->len; ++i) b->data[i] = static_cast<uint8_t>(i * 7 + static_cast<uint32_t>(seed));
            break;
        }
        case QX_TYPE_ARRAY: {
            auto* l = static_cast<TList*>(v);
            const uint8_t a[3] = {1, 2, 3};
            const uint8_t b[2] = {0, static_cast<uint8_t>(seed)};
            ArrayAdd(l, 3, a);
            // The middle item is empty, with length 0 and no bytes.
            ArrayAdd(l, 0, nullptr);
            ArrayAdd(l, 2, b);
            break;
        }
        case QX_TYPE_VARIANT: {
            auto* var = static_cast<TVariant*>(v);
            // The variant is given a string value, which is then set to held1 or held2.
            VariantCreateData(var, QX_TYPE_STRING);
            StringSet(static_cast<TString*>(var->value), ("held" + tag).c_str());
            break;
        }
        case QX_TYPE_BITS: {
            auto* b = static_cast<TBits*>(v);
            // Bit i is set when i is a multiple of 3 and flipped at i == seed; over 13 bits, seed
            // 1 starts 1,1,0,1,0,0 and seed 2 starts 1,0,1,1,0,0.
            for (int i = 0; i < 13; ++i) BitsAdd(b, (i % 3 == 0) != (i == seed));
            break;
        }
        case QX_TYPE_CRYPT: {
            auto* c = static_cast<TCrypt*>(v);
            TBlob* key = MakeBlob("K1");
            CryptSetKey(c, key);
            // The local key blob is destroyed right after CryptSetKey and is not used again.
            TypeDestroy(QX_TYPE_BLOB, &key);
            std::string plain = "secret" + tag;
            // The plaintext is secret1 or secret2, seven bytes long.
            CryptSet(c, reinterpret_cast<const uint8_t*>(plain.data()), static_cast<uint32_t>(plain.size()));
            break;
        }
        case QX_TYPE_STRUCT: {
            auto* l = static_cast<TList*>(v);
            StructAdd(l, QX_TYPE_BYTE);
            StructAdd(l, QX_TYPE_STRING);
            // Field 2 has kind none and is left untouched.
            StructAdd(l, QX_TYPE_NONE);
            StructAdd(l, QX_TYPE_WORDLIST);
            // Each item is a TVariant whose value points at the field's own data, which is filled
            // through it.
            auto* f0 = static_cast<TVariant*>(l->items[0]);
            *static_cast<uint8_t*>(f0->value) = static_cast<uint8_t>(seed);
            auto* f1 = static_cast<TVariant*>(l->items[1]);
            StringSet(static_cast<TString*>(f1->value), "field");
            auto* f3 = static_cast<TVariant*>(l->items[3]);
            WordListAdd(static_cast<TList*>(f3->value), 500);
            break;
        }
        case QX_TYPE_BYTELIST: {
            auto* l = static_cast<TList*>(v);
            ByteListAdd(l, 1);
            ByteListAdd(l, static_cast<uint8_t>(seed));
            break;
        }
        case QX_TYPE_WORDLIST: {
            auto* l = static_cast<TList*>(v);
            WordListAdd(l, 0xBEEF);
            WordListAdd(l, static_cast<uint16_t>(seed));
            break;
        }
        case QX_TYPE_DWORDLIST: {
            auto* l = static_cast<TList*>(v);
            DWordListAdd(l, 0xDEADBEEFu);
            DWordListAdd(l, static_cast<uint32_t>(seed));
            break;
        }
        case QX_TYPE_BOOLEANLIST: {
            auto* l = static_cast<TList*>(v);
            BooleanListAdd(l, 1);
            BooleanListAdd(l, seed == 1 ? 0 : 1);
            break;
        }
        case QX_TYPE_BITMAP: {
            auto* b = static_cast<TBitmap*>(v);
            b->width = 8;
            b->height = 16;
            b->type = 1;
            BitmapResize(b, 16);
            // 16 bytes, each equal to i + seed.
            for (uint32_t i = 0; i < 16; ++i) b->data->data[i] = static_cast<uint8_t>(i + static_cast<uint32_t>(seed));
            break;
        }
        case QX_TYPE_COMPRESSED: {
            auto* c = static_cast<TCompressed*>(v);
            // Size, cType and type are fixed, so only the three payload bytes differ between
            // seeds.
            c->size = 5;
            c->cType = 0;
            c->type = QX_TYPE_STRING;
            BlobResize(c->data, 3);
            std::memcpy(c->data->data, seed == 1 ? "abc" : "xyz", 3);
            break;
        }
        // Kinds without a case are returned as created.
        default:
            break;
    }
    return v;
}
