// The Type library at the C level: reading and writing typed values at
// positions, whole-value assignment, text forms, attributes, compressed
// values through their hooks, and the conversions the interpreter makes
// through the Type library.
#include "libs/typed/tests/typed_lib_support.h"

#include <array>
#include <cstring>

#include "vm/lib_buffer.h"
#include "vm/library_table.h"

namespace {

// Helpers that build typed cells and buffers through the same library calls the natives use. Each
// returned Cell releases what it holds, so the fixture's leak check covers them.
class LibType : public TypedLibTest {
protected:
    // A new typed-value cell of the kind.
    static Cell Typed(uint32_t kind) {
        Cell c;
        EXPECT_TRUE(WmlsLibTypeNewValue(kind, &c.v));
        return c;
    }
    static Cell Typed(uint32_t kind, Cell value) {
        Cell c = Typed(kind);
        // The streamed kind name tells which kind failed when a setup conversion is refused.
        EXPECT_TRUE(WmlsLibTypeSet(GetAsQxType(&c.v), &value.v)) << strTypeNames[kind];
        return c;
    }
    // Read renders the element at pos with TextOfCell, for example "int:-1", "bool:true" or
    // "invalid".
    static std::string Read(Cell& typed, uint32_t pos) {
        Cell out;
        WmlsLibVar2Value(GetAsQxType(&typed.v), pos, &out.v);
        return TextOfCell(&out.v);
    }
    static Cell Buffer(const std::string& bytes) {
        Cell c;
        EXPECT_TRUE(WmlsLibType2QxBuffer(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size()), &c.v));
        return c;
    }
    // BufferBytes distinguishes a non-buffer cell from an empty buffer: a buffer with no data
    // gives an empty string, not the marker text.
    static std::string BufferBytes(const WmlsValue* v) {
        TLongBlob* b = WmlsLibBufferOf(v);
        if (!b) return "<not a buffer>";
        return b->data ? std::string(reinterpret_cast<const char*>(b->data), b->len) : std::string();
    }
};

TEST_F(LibType, KindNames) {
    EXPECT_EQ(WmlsLibTypeGetTypeByName("byte"), QX_TYPE_BYTE);
    EXPECT_EQ(WmlsLibTypeGetTypeByName("varint"), QX_TYPE_VARINT);
    EXPECT_EQ(WmlsLibTypeGetTypeByName("longStringList"), QX_TYPE_LONGSTRINGLIST);
    EXPECT_EQ(WmlsLibTypeGetTypeByName("list"), QX_TYPE_STRUCT);
    EXPECT_EQ(WmlsLibTypeGetTypeByName("none"), QX_TYPE_NONE);
    EXPECT_EQ(WmlsLibTypeGetTypeByName("Byte"), QX_TYPE_NONE);
    EXPECT_EQ(WmlsLibTypeGetTypeByName(""), QX_TYPE_NONE);
    EXPECT_EQ(WmlsLibTypeGetTypeByName(nullptr), QX_TYPE_NONE);
    // Every kind except kind 0 must round-trip through its own name. Together with the checks
    // above, this shows that lookup is case-sensitive and that null or empty names give
    // QX_TYPE_NONE.
    for (uint32_t k = 1; k < QX_TYPE_COUNT; ++k) EXPECT_EQ(WmlsLibTypeGetTypeByName(strTypeNames[k]), k);
}

TEST_F(LibType, ReadingAtPositions) {
    Cell sb = Typed(QX_TYPE_SBYTE, Cell(-1));
    Cell sw = Typed(QX_TYPE_SWORD, Cell(-300));
    Cell w = Typed(QX_TYPE_WORD, Cell(65535));
    Cell dw = Typed(QX_TYPE_DWORD, Cell(-5));
    Cell bcd = Typed(QX_TYPE_BCDSTRING, Cell("907"));
    Cell memo = Typed(QX_TYPE_MEMO);
    MemoLinesAdd(static_cast<TList*>(GetAsQxType(&memo.v)->value), "line");
    Cell words = Typed(QX_TYPE_WORDLIST);
    WordListAdd(static_cast<TList*>(GetAsQxType(&words.v)->value), 40000);
    Cell bits = Typed(QX_TYPE_BITS);
    BitsAdd(static_cast<TBits*>(GetAsQxType(&bits.v)->value), false);
    BitsAdd(static_cast<TBits*>(GetAsQxType(&bits.v)->value), true);
    Cell none = Typed(QX_TYPE_NONE);
    Cell str = Typed(QX_TYPE_STRING);
    TString* s = static_cast<TString*>(GetAsQxType(&str.v)->value);
    StringResize(s, 4);
    // The string holds an embedded NUL, so reading it as text shows only the bytes before it.
    std::memcpy(s->data, "ab\0c", 4);

    EXPECT_EQ(Read(sb, 0), "int:-1");
    EXPECT_EQ(Read(sw, 7), "int:-300") << "kinds without elements ignore the position";
    EXPECT_EQ(Read(w, 0), "int:65535");
    EXPECT_EQ(Read(dw, 0), "int:-5");
    EXPECT_EQ(Read(bcd, 0), "907");
    EXPECT_EQ(Read(memo, 0), "line");
    EXPECT_EQ(Read(memo, 1), "invalid");
    EXPECT_EQ(Read(words, 0), "int:40000");
    EXPECT_EQ(Read(bits, 1), "bool:true");
    EXPECT_EQ(Read(bits, 2), "invalid");
    EXPECT_EQ(Read(none, 0), "invalid");
    EXPECT_EQ(Read(str, 0), "ab") << "text up to the first NUL";
}

TEST_F(LibType, WritingAtPositions) {
    struct Case {
        uint32_t kind;
        uint32_t size;  // resized to this first (kinds with a size)
        uint32_t pos;
        const char* value;  // "i:<n>", "s:<text>", "b:<0|1>", "buf:<bytes>"
        bool written;
        const char* text;  // text form afterwards
    } cases[] = {
        {QX_TYPE_BYTE, 0, 0, "i:300", true, "44"},
        {QX_TYPE_WORD, 0, 3, "s:70000", true, "4464"},
        {QX_TYPE_DWORD, 0, 0, "s:abc", false, "0"},
        {QX_TYPE_BOOLEAN, 0, 0, "s:x", true, "true"},
        {QX_TYPE_BOOLEAN, 0, 0, "i:0", true, "false"},
        {QX_TYPE_STRING, 0, 0, "i:-12", true, "-12"},
        {QX_TYPE_BCDSTRING, 0, 0, "s:0042", true, "0042"},
        {QX_TYPE_STRINGLIST, 2, 1, "s:b", true, "[,b]"},
        {QX_TYPE_STRINGLIST, 2, 2, "s:c", false, "[,]"},
        {QX_TYPE_BLOB, 3, 1, "i:255", true, "[3, 0x00ff00]"},
        {QX_TYPE_BLOB, 3, 1, "i:256", false, "[3, 0x000000]"},
        {QX_TYPE_BLOB, 3, 3, "i:1", false, "[3, 0x000000]"},
        {QX_TYPE_BLOB, 3, 0, "buf:AB", true, "[2, 0x4142]"},
        {QX_TYPE_LONGBLOB, 0, 0, "buf:xyz", true, "[3, 0x78797a]"},
        {QX_TYPE_ITEMARRAY, 2, 0, "buf:AB", false, "ItemArray [2]"},
        {QX_TYPE_BITS, 3, 1, "b:1", true, "010"},
        {QX_TYPE_BITS, 3, 3, "b:1", false, "000"},
        {QX_TYPE_BYTELIST, 1, 0, "i:513", true, "[1]"},
        {QX_TYPE_BOOLEANLIST, 1, 0, "i:2", true, "[true]"},
        {QX_TYPE_DWORDLIST, 1, 1, "i:2", false, "[0]"},
        {QX_TYPE_VERSION, 0, 0, "s:3.4", true, "3.4.0.0"},
        {QX_TYPE_VERSION, 0, 0, "b:1", false, "1.0.0.0"},
        {QX_TYPE_MONEY, 0, 0, "s:-99", true, "-99"},
        {QX_TYPE_DATE, 0, 0, "i:20685", true, "13/06/2020"},
        {QX_TYPE_DATETIME, 0, 0, "i:5", false, "00/00/1980 00:00:00"},
        {QX_TYPE_CRYPT, 0, 0, "s:secret", true, "secret"},
        {QX_TYPE_STRUCT, 1, 0, "s:x", true, "[x]"},
        {QX_TYPE_STRUCT, 1, 1, "s:x", false, "[null]"},
        {QX_TYPE_VARIANT, 0, 0, "i:9", true, "9"},
        {QX_TYPE_NONE, 0, 0, "i:9", false, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strTypeNames[c.kind]) + " " + c.value);
        Cell t = Typed(c.kind);
        // A size of 0 means the kind is used without resizing; any other size must resize
        // successfully before the write.
        if (c.size) {
            ASSERT_EQ(WmlsLibTypeResize(GetAsQxType(&t.v), c.size), 1);
        }
        std::string v = c.value;
        Cell value;
        // The value prefix picks the cell type. "i:" holds an integer, "s:" a text, "b:" a
        // boolean, and anything else is a buffer after its four-character "buf:" prefix.
        if (v.rfind("i:", 0) == 0) wiSetInteger(&value.v, std::stoi(v.substr(2)));
        else if (v.rfind("s:", 0) == 0) wiSetCString(&value.v, v.substr(2).c_str());
        else if (v.rfind("b:", 0) == 0) wiSetBoolean(&value.v, v.substr(2) == "1");
        else value = Buffer(v.substr(4));
        // Both the write's outcome and the text form afterwards are checked. Refused writes, such
        // as position 2 of a 2-element list or 256 into a blob byte, must leave the value
        // unchanged.
        EXPECT_EQ(WmlsLibTypeSetValue(GetAsQxType(&t.v), c.pos, &value.v), c.written);
        EXPECT_EQ(TypedText(&t.v), c.text);
    }
}

TEST_F(LibType, SettingAWholeValue) {
    // Same kind: copied (a string keeps embedded NULs).
    Cell src = Typed(QX_TYPE_STRING);
    TString* s = static_cast<TString*>(GetAsQxType(&src.v)->value);
    StringResize(s, 3);
    std::memcpy(s->data, "a\0b", 3);
    Cell dst = Typed(QX_TYPE_STRING);
    EXPECT_TRUE(WmlsLibTypeSet(GetAsQxType(&dst.v), &src.v));
    EXPECT_EQ(StringLen(static_cast<TString*>(GetAsQxType(&dst.v)->value)), 3u);
    // Another kind: converted at position 0.
    Cell word = Typed(QX_TYPE_WORD);
    // 65537 does not fit a word. The expected text "1" shows the conversion keeps the low 16 bits
    // (65537 - 65536 = 1).
    Cell bigDword = Typed(QX_TYPE_DWORD, Cell(65537));
    EXPECT_TRUE(WmlsLibTypeSet(GetAsQxType(&word.v), &bigDword.v));
    EXPECT_EQ(TypedText(&word.v), "1");
    // A buffer stays a buffer.
    Cell blob = Typed(QX_TYPE_BLOB);
    Cell bytes = Buffer("hi");
    EXPECT_TRUE(WmlsLibTypeSet(GetAsQxType(&blob.v), &bytes.v));
    EXPECT_EQ(TypedText(&blob.v), "[2, 0x6869]");
    // A variant target always converts: it takes the source's kind.
    Cell variant = Typed(QX_TYPE_VARIANT);
    // A variant target takes the source's own kind, DWORD here, instead of converting into a kind
    // of its own.
    EXPECT_TRUE(WmlsLibTypeSet(GetAsQxType(&variant.v), &bigDword.v));
    EXPECT_EQ(static_cast<TVariant*>(GetAsQxType(&variant.v)->value)->kind, QX_TYPE_DWORD);
    // Setting a value from itself changes nothing.
    EXPECT_TRUE(WmlsLibTypeSet(GetAsQxType(&word.v), &word.v));
    EXPECT_EQ(TypedText(&word.v), "1");
    // A structure is no typed value.
    Cell st;
    // A structure cell converts to no typed value, so the set must be refused rather than crash on
    // a null source.
    ASSERT_TRUE(WS_StructToExternal(WS_CreateStruct("{a:byte}", nullptr), &st.v));
    EXPECT_FALSE(WmlsLibTypeSet(GetAsQxType(&word.v), &st.v));
}

TEST_F(LibType, TextForms) {
    Cell dt = Typed(QX_TYPE_DATETIME);
    *static_cast<TDateTime*>(GetAsQxType(&dt.v)->value) = {20685, 30768};
    EXPECT_EQ(TypedText(&dt.v), "13/06/2020 15:01:32");
    Cell t = Typed(QX_TYPE_TIME, Cell(0xFFFF));
    EXPECT_EQ(TypedText(&t.v), "31:63:62") << "fields shown as stored";
    Cell lm = Typed(QX_TYPE_LONGMEMO);
    LongMemoLinesAdd(static_cast<TList*>(GetAsQxType(&lm.v)->value), "x");
    EXPECT_EQ(TypedText(&lm.v), "[1, x]");
    Cell lsl = Typed(QX_TYPE_LONGSTRINGLIST);
    LongStringListAdd(static_cast<TList*>(GetAsQxType(&lsl.v)->value), "p");
    LongStringListAdd(static_cast<TList*>(GetAsQxType(&lsl.v)->value), "q");
    EXPECT_EQ(TypedText(&lsl.v), "[p,q]");
    // A variant in a variant in a struct field is unwrapped.
    Cell st = Typed(QX_TYPE_STRUCT);
    auto* fields = static_cast<TList*>(GetAsQxType(&st.v)->value);
    StructAdd(fields, QX_TYPE_VARIANT);
    auto* outer = static_cast<TVariant*>(fields->items[0]);
    VariantCreateData(static_cast<TVariant*>(outer->value), QX_TYPE_SWORD);
    *static_cast<int16_t*>(static_cast<TVariant*>(outer->value)->value) = -4;
    StructAdd(fields, QX_TYPE_BITMAP);
    // The nested variants are unwrapped down to the SWORD, while a bitmap field has no text and
    // shows "invalid".
    EXPECT_EQ(TypedText(&st.v), "[-4,invalid]");
    Cell c = Typed(QX_TYPE_COMPRESSED);
    auto* z = static_cast<TCompressed*>(GetAsQxType(&c.v)->value);
    z->size = 5;
    z->type = QX_TYPE_DWORD;
    BlobResize(z->data, 3);
    EXPECT_EQ(TypedText(&c.v), "[size: 5, cType: 1, type: 3, useData: 1, [3]]");
}

TEST_F(LibType, TextOfDeeplyNestedStructsStops) {
    // A struct value nested 60 deep prints its outer levels and "invalid" below.
    Cell st = Typed(QX_TYPE_STRUCT);
    TList* level = static_cast<TList*>(GetAsQxType(&st.v)->value);
    // Each level adds one struct field and descends into it, giving 60 levels. The text must start
    // with brackets yet contain "invalid", so printing stops below some depth instead of recursing
    // through all 60.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(StructAdd(level, QX_TYPE_STRUCT));
        level = static_cast<TList*>(static_cast<TVariant*>(level->items[0])->value);
    }
    std::string text = TypedText(&st.v);
    EXPECT_NE(text.find("invalid"), std::string::npos);
    EXPECT_EQ(text.substr(0, 4), "[[[[");
}

TEST_F(LibType, TextRunningOutOfMemoryLeavesNothing) {
    Cell sl = Typed(QX_TYPE_STRINGLIST);
    for (int i = 0; i < 200; ++i) StringListAdd(static_cast<TList*>(GetAsQxType(&sl.v)->value), "0123456789");
    uint32_t before = vDinamica;
    bool done = false;
    // The free room grows by 64 bytes per round until the conversion succeeds. Every failure on
    // the way must set WI_E_MEMORY, leave out invalid and free everything it took.
    for (size_t room = 0; room < 8192 && !done; room += 64) {
        wiClearError();
        Cell out;
        Exhaust(room);
        done = WmlsLibTypeToString(GetAsQxType(&sl.v), &out.v);
        int32_t error = wiGetError();
        Release();
        if (done) {
            // 200 items of 10 characters with 199 commas and two brackets give 2 + 2000 + 199 =
            // 2201 = 200 * 11 + 1 characters.
            EXPECT_EQ(wiStrLen(&out.v), 200u * 11u + 1u);
        } else {
            EXPECT_EQ(error, WI_E_MEMORY) << room;
            EXPECT_EQ(out.v.type, WMLS_INVALID);
        }
        wiSetInvalid(&out.v);
        // The arena total must match the count taken before the loop whether the attempt failed or
        // succeeded, once out is released.
        EXPECT_EQ(vDinamica, before) << room;
    }
    EXPECT_TRUE(done);
    wiClearError();
}

TEST_F(LibType, NewExternalRunningOutOfMemoryFreesTheValue) {
    bool made = false;
    // This is the same pattern in steps of 8 bytes. A failed creation of a bitmap value must leave
    // out invalid with the memory error and no half-built value.
    for (size_t room = 0; room < 1024 && !made; room += 8) {
        wiClearError();
        Exhaust(room);
        Cell out;
        made = WmlsLibTypeNewValue(QX_TYPE_BITMAP, &out.v);
        int32_t error = wiGetError();
        Release();
        if (!made) {
            EXPECT_EQ(error, WI_E_MEMORY) << room;
            EXPECT_EQ(out.v.type, WMLS_INVALID);
        }
    }
    EXPECT_TRUE(made);
    wiClearError();
}

TEST_F(LibType, InterpreterConversionsGoThroughTheTypeLibrary) {
    {
        Cell t = Typed(QX_TYPE_STRING, Cell("12"));
        // The interpreter's integer, boolean and string conversions of typed cells go through the
        // Type library's services. A text that is no number, like "x", must fail.
        ASSERT_TRUE(wiToInteger(&t.v, false));
        EXPECT_EQ(t.v.i, 12);
    }
    {
        Cell t = Typed(QX_TYPE_STRING, Cell("x"));
        EXPECT_FALSE(wiToInteger(&t.v, false));
    }
    {
        Cell t = Typed(QX_TYPE_BOOLEAN, Cell::Bool(false));
        ASSERT_TRUE(wiToBoolean(&t.v, false));
        EXPECT_EQ(t.v.i, 0);
    }
    {
        Cell v = Typed(QX_TYPE_VARIANT, Typed(QX_TYPE_BOOLEAN, Cell::Bool(true)));
        ASSERT_TRUE(wiToBoolean(&v.v, false));
        EXPECT_EQ(v.v.i, 1) << "a variant holding a boolean is that boolean";
    }
    {
        Cell t = Typed(QX_TYPE_DWORD, Cell(0));
        ASSERT_TRUE(wiToBoolean(&t.v, false));
        EXPECT_EQ(t.v.i, 0);
    }
    {
        Cell bm = Typed(QX_TYPE_BITMAP);
        EXPECT_FALSE(wiToString(&bm.v, false));
    }
    {
        // A 65535-character text converts to a long string of the same length. An empty text,
        // below, converts to no typed value at all.
        std::string longest(65535, 'z');
        Cell s(longest.c_str());
        ASSERT_TRUE(wiToType(&s.v, false));
        TVariant* v = GetAsQxType(&s.v);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->kind, QX_TYPE_LONGSTRING);
        EXPECT_EQ(LongStringLen(static_cast<TLongString*>(v->value)), 65535u);
    }
    {
        Cell s("");
        EXPECT_FALSE(wiToType(&s.v, false));
    }
}

TEST_F(LibType, BuffersAreSharedWithTheBufferLibrary) {
    Cell mine = Buffer("abc");
    // A buffer made by the Type library is a buffer to the buffer library, and the reverse holds
    // too. The buffer made by the buffer library is read back and written into a blob.
    EXPECT_TRUE(WmlsBufferIs(&mine.v));
    EXPECT_EQ(WmlsBufferGetBlob(&mine.v)->len, 3u);
    Cell theirs;
    wiSetExternal(&theirs.v, WmlsBufferCreate(reinterpret_cast<const uint8_t*>("xy"), 2));
    EXPECT_EQ(BufferBytes(&theirs.v), "xy");
    Cell blob = Typed(QX_TYPE_BLOB);
    EXPECT_TRUE(WmlsLibTypeSetValue(GetAsQxType(&blob.v), 0, &theirs.v));
    EXPECT_EQ(TypedText(&blob.v), "[2, 0x7879]");
    Cell empty = Buffer("");
    EXPECT_EQ(BufferBytes(&empty.v), "");
}

// ---- crypt attributes with methods registered for the test ----

class LibTypeCrypt : public LibType {
protected:
    void SetUp() override {
        LibType::SetUp();
        // Slots 3 and 4 are saved and then given entry 0 so that methods 3 and 4 can be chosen in
        // these tests. TearDown restores the saved entries so later tests see the original table.
        saved_ = {gCryptMethods[3], gCryptMethods[4]};
        CryptRegisterMethod(3, &gCryptMethods[0]);
        CryptRegisterMethod(4, &gCryptMethods[0]);
    }
    void TearDown() override {
        gCryptMethods[3] = saved_[0];
        gCryptMethods[4] = saved_[1];
        LibType::TearDown();
    }
    // Attributes are set and read through the natives themselves, via CallNative, so argument
    // conversion and result cells are tested as a script would see them.
    Cell Attr(Cell& c, int attr, Cell value) {
        Cell a(attr);
        return CallNative(WmlsLibTypeSetAttribute, &c.v, &a.v, &value.v);
    }
    Cell GetAttr(Cell& c, int attr) {
        Cell a(attr);
        return CallNative(WmlsLibTypeGetAttribute, &c.v, &a.v);
    }
    std::array<TCryptMethod, 2> saved_{};
};

TEST_F(LibTypeCrypt, KeyIsPaddedForPc1) {
    Cell c = Typed(QX_TYPE_CRYPT);
    Cell plainKey = Attr(c, 0, Cell("abc"));
    EXPECT_EQ(TextOfCell(&plainKey.v), "bool:true");
    Cell got0 = GetAttr(c, 0);
    // Method 0 stores the key as given. After the switch to method 3, the same "abc" is padded to
    // 16 bytes, while an 18-byte key is kept whole.
    EXPECT_EQ(BufferBytes(&got0.v), "abc") << "method 0 keeps the key's length";
    Cell method = Attr(c, 1, Cell(3));
    EXPECT_EQ(TextOfCell(&method.v), "bool:true");
    Cell shortKey = Attr(c, 0, Cell("abc"));
    EXPECT_EQ(TextOfCell(&shortKey.v), "bool:true");
    Cell got = GetAttr(c, 0);
    EXPECT_EQ(BufferBytes(&got.v), std::string("abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    Cell longKey = Attr(c, 0, Buffer("0123456789abcdefXY"));
    EXPECT_EQ(TextOfCell(&longKey.v), "bool:true");
    Cell got2 = GetAttr(c, 0);
    EXPECT_EQ(BufferBytes(&got2.v), "0123456789abcdefXY");
    // Method 5 has no registered entry, so the set returns invalid and the method read back is
    // still 3.
    Cell unregistered = Attr(c, 1, Cell(5));
    EXPECT_EQ(TextOfCell(&unregistered.v), "invalid");
    Cell stillPc1 = GetAttr(c, 1);
    EXPECT_EQ(TextOfCell(&stillPc1.v), "int:3");
}

TEST_F(LibTypeCrypt, InitVectorNeedsDesAndEightBytes) {
    Cell c = Typed(QX_TYPE_CRYPT);
    // Before method 4 is chosen, attribute 3 does not apply, so the read gives invalid rather than
    // false.
    Cell none = GetAttr(c, 3);
    EXPECT_EQ(TextOfCell(&none.v), "invalid");
    Cell method = Attr(c, 1, Cell(4));
    ASSERT_EQ(TextOfCell(&method.v), "bool:true");
    Cell seven = Attr(c, 3, Cell("1234567"));
    EXPECT_EQ(TextOfCell(&seven.v), "bool:false");
    Cell eight = Attr(c, 3, Cell("12345678"));
    EXPECT_EQ(TextOfCell(&eight.v), "bool:true");
    Cell got = GetAttr(c, 3);
    EXPECT_EQ(BufferBytes(&got.v), "12345678");
    Cell ten = Attr(c, 3, Buffer("ABCDEFGHIJ"));
    EXPECT_EQ(TextOfCell(&ten.v), "bool:true");
    Cell got2 = GetAttr(c, 3);
    EXPECT_EQ(BufferBytes(&got2.v), "ABCDEFGHIJ");
}

// A method whose read reports one byte less than it stores (padding).
bool paddedRead(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt) {
    // With no stored bytes, the read fails. Otherwise it copies everything but reports the length
    // as one byte less, imitating a method that pads its output.
    if (!crypt || !crypt->len) return false;
    std::memcpy(out, stored, crypt->len);
    if (outLen) *outLen = static_cast<uint8_t>(crypt->len - 1);
    return true;
}

TEST_F(LibTypeCrypt, TextShowsThePlainBytes) {
    Cell c = Typed(QX_TYPE_CRYPT, Cell("abc"));
    EXPECT_EQ(TypedText(&c.v), "abc");
    Cell control = Buffer(std::string("a\x01", 2));
    ASSERT_TRUE(WmlsLibTypeSetValue(GetAsQxType(&c.v), 0, &control.v));
    // A control byte in the plain bytes makes the text form hexadecimal: "a\x01" is shown as
    // "6101".
    EXPECT_EQ(TypedText(&c.v), "6101");
    TCryptMethod padded{cryptNoneWrite, paddedRead};
    ASSERT_TRUE(CryptRegisterMethod(3, &padded));
    Cell p = Typed(QX_TYPE_CRYPT);
    Cell method = Attr(p, 1, Cell(3));
    ASSERT_EQ(TextOfCell(&method.v), "bool:true");
    Cell stored = Buffer(std::string("ok\x01", 3));
    ASSERT_TRUE(WmlsLibTypeSetValue(GetAsQxType(&p.v), 0, &stored.v));
    // The text form uses the length the read reports, so it drops the padding byte. The
    // stored-bytes attribute and a read at position 0 both still give all 3 stored bytes.
    EXPECT_EQ(TypedText(&p.v), "ok") << "the padding after the plain text is not shown";
    Cell bytes = GetAttr(p, 4);
    EXPECT_EQ(BufferBytes(&bytes.v), std::string("ok\x01", 3));
    Cell read;
    ASSERT_TRUE(WmlsLibVar2Value(GetAsQxType(&p.v), 0, &read.v));
    EXPECT_EQ(BufferBytes(&read.v).size(), 3u) << "read as a buffer of the stored length";
}

// ---- compressed values through the hooks of the compression code ----

bool fakePack(TCompressed* c, TVariant* v) {
    // The fake packer accepts only DWORD values. It stores their 4 bytes and records a size of 6,
    // which the tests check to tell a copied value from one that was packed again.
    if (v->kind != QX_TYPE_DWORD || !BlobResize(c->data, 4)) return false;
    std::memcpy(c->data->data, v->value, 4);
    c->type = QX_TYPE_DWORD;
    c->size = 6;
    return true;
}

bool fakeUnpack(TCompressed* c, TVariant* v) {
    if (c->type != QX_TYPE_DWORD || c->size < 2) return false;
    // The fake unpacker refuses unless the stored kind is DWORD with a size of at least 2. It
    // changes the target variant to DWORD when needed before copying the 4 bytes back.
    if (v->kind != c->type && !VariantCreateData(v, c->type)) return false;
    std::memcpy(v->value, c->data->data, 4);
    return true;
}

// The compression code is not linked here: fakes stand in for it.
class LibTypeCompressed : public LibType {
protected:
    // These are the default services with only the compressed-value get and set hooks replaced.
    // QxServicesScope in each test installs them for that test only.
    static QxServices withPacker() {
        QxServices services = QX_Services();
        services.compressedGet = fakeUnpack;
        services.compressedSet = fakePack;
        return services;
    }
};

TEST_F(LibTypeCompressed, WithoutTheCompressionCodeNothingConverts) {
    Cell c = Typed(QX_TYPE_COMPRESSED);
    Cell d = Typed(QX_TYPE_DWORD, Cell(5));
    // With only the default services, a compressed value can neither take a DWORD nor be read
    // back.
    EXPECT_FALSE(WmlsLibTypeSetValue(GetAsQxType(&c.v), 0, &d.v));
    EXPECT_EQ(Read(c, 0), "invalid");
}

TEST_F(LibTypeCompressed, PackAndUnpack) {
    QxServicesScope packer(withPacker());
    Cell c = Typed(QX_TYPE_COMPRESSED);
    Cell plain(5);
    // A plain integer is refused while nothing has been packed, because there is no packed kind to
    // convert it into.
    EXPECT_FALSE(WmlsLibTypeSetValue(GetAsQxType(&c.v), 0, &plain.v)) << "no packed kind yet";
    Cell d = Typed(QX_TYPE_DWORD, Cell(77));
    EXPECT_TRUE(WmlsLibTypeSetValue(GetAsQxType(&c.v), 0, &d.v));
    Cell out;
    ASSERT_TRUE(WmlsLibVar2Value(GetAsQxType(&c.v), 0, &out.v));
    EXPECT_EQ(TypedText(&out.v), "77");
    EXPECT_EQ(GetAsQxType(&out.v)->kind, QX_TYPE_DWORD);
    // A plain value goes into a value of the packed kind first.
    EXPECT_TRUE(WmlsLibTypeSetValue(GetAsQxType(&c.v), 0, &plain.v));
    Cell out2;
    ASSERT_TRUE(WmlsLibVar2Value(GetAsQxType(&c.v), 0, &out2.v));
    EXPECT_EQ(TypedText(&out2.v), "5");
    // A compressed value is taken as it is; other kinds go to the packer.
    Cell c2 = Typed(QX_TYPE_COMPRESSED);
    // Assigning from another compressed value copies it as it is: the size stays 6 from the
    // earlier pack. A string goes to the packer, which refuses any kind but DWORD.
    EXPECT_TRUE(WmlsLibTypeSet(GetAsQxType(&c2.v), &c.v));
    EXPECT_EQ(static_cast<TCompressed*>(GetAsQxType(&c2.v)->value)->size, 6);
    Cell text = Typed(QX_TYPE_STRING, Cell("x"));
    EXPECT_FALSE(WmlsLibTypeSetValue(GetAsQxType(&c2.v), 0, &text.v));
}

}  // namespace
