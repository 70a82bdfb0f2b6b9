// Structures at the C level: definition texts, field paths, fields built by
// hand, record sizes and the definition list.
#include "libs/typed/tests/typed_lib_support.h"

#include <random>

#include "vm/library_table.h"

namespace {

// Fixture whose Names renders a structure's fields as "name:kind", or "name{...}" for nested
// structures, joined by commas and recursing into nested ones.
class WsStruct : public TypedLibTest {
protected:
    static std::string Names(WS_Struct* s) {
        std::string out;
        for (WS_Field* f = s->fields; f; f = f->next) {
            if (!out.empty()) out += ",";
            // Field names are length-counted, not zero-terminated, so the string is built from
            // data and len.
            out += std::string(reinterpret_cast<const char*>(f->name->data), f->name->len);
            if (f->isStruct) out += "{" + Names(WS_StructOf(&f->value)) + "}";
            else out += ":" + std::string(strTypeNames[WS_FieldTyped(f)->kind]);
        }
        return out;
    }
};

// Each row gives a definition text and the expected field rendering. A null rendering means the
// text must be refused: empty braces, unknown or none kinds, missing closing brace, a stray
// separator, a purely numeric name or kind, or a control or high byte. Text after the closing
// brace is ignored, and "list" reads as struct.
TEST_F(WsStruct, DefinitionTexts) {
    struct Case {
        const char* text;
        const char* fields;  // null: no structure
    } cases[] = {
        {"{a:word;b:string}", "a:word,b:string"},
        {"{a:list}", "a:struct"},
        {"{ a : varint ; b{ c : byte ; d{e:version} } ; f:longBlob }", "a:varint,b{c:byte,d{e:version}},f:longBlob"},
        {"{a:byte;}", "a:byte"},
        {"{}", nullptr},
        {"{a:nokind}", nullptr},
        {"{a:none}", nullptr},
        {"{a:byte", nullptr},
        {"{a:byte;", nullptr},
        {"{a{}}", nullptr},
        {"{;}", nullptr},
        {"{a:byte}}", "a:byte"},
        {"", nullptr},
        {"   ", nullptr},
        {"{1a:byte}", "1a:byte"},  // not a number, so a name
        {"{12:byte}", nullptr},
        {"{a:12}", nullptr},
        {"{a:\xff}", nullptr},
        {"{a\x01:byte}", nullptr},
        {"{a:byte b:word}", nullptr},
        {"[a:byte]", nullptr},
    };
    for (const Case& c : cases) {
        WS_Struct* s = WS_CreateStruct(c.text, "t");
        if (!c.fields) {
            EXPECT_EQ(s, nullptr) << c.text;
        } else {
            ASSERT_NE(s, nullptr) << c.text;
            EXPECT_EQ(Names(s), c.fields) << c.text;
        }
        // Deletion runs for refused texts too, with s null. A refusal must leave the error code at
        // 0.
        WS_DelStruct(&s);
        EXPECT_EQ(wiGetError(), 0) << c.text;
    }
    EXPECT_EQ(WS_CreateStruct(nullptr, nullptr), nullptr);
}

TEST_F(WsStruct, DefinitionIsTheTextUpToItsClosingBrace) {
    // The stored definition keeps the leading spaces and ends at the matching closing brace. The
    // nested structure keeps only its own braces.
    WS_Struct* s = WS_CreateStruct("  {a:byte; n { b : word } } and more", nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->definition->data), s->definition->len),
              "  {a:byte; n { b : word } }");
    WS_Struct* inner = WS_StructOf(&WS_GetFieldByName(s, "n")->value);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inner->definition->data), inner->definition->len),
              "{ b : word }");
    WS_DelStruct(&s);
}

TEST_F(WsStruct, NestingIsLimited) {
    // Builds levels-1 "{n" wrappers around "{b:byte}", so nested(3) is "{n{n{b:byte}}}", three
    // brace levels deep.
    auto nested = [](uint32_t levels) {
        std::string open, close;
        for (uint32_t i = 1; i < levels; ++i) {
            open += "{n";
            close += "}";
        }
        return open + "{b:byte}" + close;
    };
    // Exactly kWsMaxNesting levels is accepted and one more is refused.
    WS_Struct* ok = WS_CreateStruct(nested(kWsMaxNesting).c_str(), nullptr);
    EXPECT_NE(ok, nullptr);
    WS_DelStruct(&ok);
    EXPECT_EQ(WS_CreateStruct(nested(kWsMaxNesting + 1).c_str(), nullptr), nullptr);
    // Far deeper than any stack would take if the parser recursed freely.
    EXPECT_EQ(WS_CreateStruct(nested(20000).c_str(), nullptr), nullptr);
}

TEST_F(WsStruct, MalformedTextsNeverCrashOrLeak) {
    // Random texts of up to 23 characters from this alphabet, half of them opened with '{'. The
    // fixed seed makes each run use the same texts.
    const std::string alphabet = "{}:;ab_1 \t.\xe9";
    std::mt19937 rng(12345);
    int built = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        size_t len = rng() % 24;
        for (size_t i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
        if (rng() % 2) text = "{" + text;
        WS_Struct* s = WS_CreateStruct(text.c_str(), nullptr);
        built += s != nullptr;
        WS_DelStruct(&s);
    }
    // The only checks are that nothing stays allocated and no error is set after 3000 parses.
    EXPECT_EQ(vDinamica, live_);
    EXPECT_EQ(wiGetError(), 0);
    (void)built;
}

TEST_F(WsStruct, RunningOutOfMemoryLeavesNothingPartial) {
    const char* text = "{a:word;b:stringList;c{d:byte;e{f:crypt}};g:bitmap}";
    bool built = false;
    // Room grows by 24 bytes per round until the whole definition builds.
    for (size_t room = 0; room < 16384 && !built; room += 24) {
        wiClearError();
        Exhaust(room);
        WS_Struct* s = WS_CreateStruct(text, nullptr);
        int32_t error = wiGetError();
        Release();
        built = s != nullptr;
        if (!built) {
            EXPECT_EQ(error, WI_E_MEMORY) << room;
        }
        WS_DelStruct(&s);
        // Each round must free everything, whether the parse failed partway or succeeded and was
        // deleted.
        EXPECT_EQ(vDinamica, live_) << room;
    }
    EXPECT_TRUE(built);
    wiClearError();
}

TEST_F(WsStruct, PathsDescendThroughNestedStructures) {
    // Paths are dot-separated and case-sensitive. A segment that is empty, has a wrong case, or
    // goes below a simple field finds nothing.
    WS_Struct* s = WS_CreateStruct("{a:byte;o{i:word;d{x:dword}};o2{i:byte}}", nullptr);
    ASSERT_NE(s, nullptr);
    struct Case {
        const char* path;
        uint32_t kind;  // 0: not found; 99: nested structure
    } cases[] = {
        {"a", QX_TYPE_BYTE}, {"o.i", QX_TYPE_WORD}, {"o.d.x", QX_TYPE_DWORD}, {"o2.i", QX_TYPE_BYTE},
        {"o", 99},           {"o.d", 99},           {"a.x", 0},              {"o.x", 0},
        {"", 0},             {".a", 0},             {"a.", 0},               {"o..i", 0},
        {"O.i", 0},          {"o.d.x.y", 0},
    };
    for (const Case& c : cases) {
        WS_Field* f = WS_GetFieldByName(s, c.path);
        if (c.kind == 0) {
            EXPECT_EQ(f, nullptr) << c.path;
        } else if (c.kind == 99) {
            ASSERT_NE(f, nullptr) << c.path;
            EXPECT_TRUE(f->isStruct) << c.path;
        } else {
            ASSERT_NE(WS_FieldTyped(f), nullptr) << c.path;
            EXPECT_EQ(WS_FieldTyped(f)->kind, c.kind) << c.path;
        }
    }
    // By these expectations, the simple lookup takes no dotted path but finds the top-level name
    // "o2".
    EXPECT_EQ(WS_GetSimpleFieldByName(s, "o.i"), nullptr);
    EXPECT_NE(WS_GetSimpleFieldByName(s, "o2"), nullptr);
    WS_DelStruct(&s);
}

TEST_F(WsStruct, SetFieldByNameConvertsIntoTheFieldKind) {
    WS_Struct* s = WS_CreateStruct("{w:word;t:string;n{b:byte}}", nullptr);
    ASSERT_NE(s, nullptr);
    Cell big(70000), text("hello"), bad("x1");
    EXPECT_NE(WS_SetFieldByName(s, "w", &big.v), nullptr);
    // 70000 does not fit a word and wraps to 70000 - 65536 = 4464.
    EXPECT_EQ(*static_cast<uint16_t*>(WS_FieldTyped(WS_GetFieldByName(s, "w"))->value), 4464);
    EXPECT_NE(WS_SetFieldByName(s, "t", &text.v), nullptr);
    EXPECT_EQ(TypedText(&WS_GetFieldByName(s, "t")->value), "hello");
    // "x1" does not convert to a word, so the set fails.
    EXPECT_EQ(WS_SetFieldByName(s, "w", &bad.v), nullptr);
    EXPECT_EQ(WS_SetFieldByName(s, "zz", &big.v), nullptr);
    // A nested structure field cannot be set and stays as it was.
    WS_Struct* before = WS_StructOf(&WS_GetFieldByName(s, "n")->value);
    // A nested structure field refuses the set, and its structure pointer stays the same.
    EXPECT_EQ(WS_SetFieldByName(s, "n", &big.v), nullptr);
    EXPECT_EQ(WS_StructOf(&WS_GetFieldByName(s, "n")->value), before);
    EXPECT_NE(WS_SetFieldByName(s, "n.b", &big.v), nullptr);
    WS_DelStruct(&s);
}

TEST_F(WsStruct, FieldsBuiltByHand) {
    WS_Struct* s = WS_NewStruct();
    ASSERT_NE(s, nullptr);
    WS_Field* a = WS_NewField("a", false);
    // A null value gives the field a zeroed value of the kind.
    ASSERT_TRUE(WS_SetField(a, QX_TYPE_DWORD, nullptr));
    WS_AddField(s, a);
    uint32_t five = 5;
    EXPECT_TRUE(WS_SetField(a, QX_TYPE_DWORD, &five));
    EXPECT_EQ(*static_cast<uint32_t*>(WS_FieldTyped(a)->value), 5u);
    EXPECT_TRUE(WS_SetField(a, QX_TYPE_DWORD, nullptr)) << "no value resets";
    EXPECT_EQ(*static_cast<uint32_t*>(WS_FieldTyped(a)->value), 0u);
    uint16_t seven = 7;
    // Another kind replaces the field's typed value, here a word holding 7.
    EXPECT_TRUE(WS_SetField(a, QX_TYPE_WORD, &seven)) << "another kind gets a new typed value";
    EXPECT_EQ(WS_FieldTyped(a)->kind, QX_TYPE_WORD);
    EXPECT_EQ(*static_cast<uint16_t*>(WS_FieldTyped(a)->value), 7);

    WS_Field* n = WS_NewField("n", true);
    WS_AddField(s, n);
    WS_Struct* inner = WS_CreateStruct("{x:byte}", nullptr);
    // A structure field takes kind 0 and a structure pointer.
    ASSERT_TRUE(WS_SetField(n, 0, inner));
    EXPECT_EQ(WS_StructOf(&n->value), inner);
    EXPECT_FALSE(WS_SetField(n, 0, s)) << "a structure may not hold itself";
    EXPECT_EQ(WS_StructOf(&n->value), inner);
    EXPECT_NE(WS_GetFieldByName(s, "n.x"), nullptr);
    // The record size is the word a (2 bytes) plus the byte x nested in n (1 byte).
    EXPECT_EQ(WS_IOSize(s), 2 + 1);

    // Unlinking and deleting a field releases its value.
    s->fields = n;
    WS_DelField(&a);
    // WS_DelField also nulls the caller's pointer.
    EXPECT_EQ(a, nullptr);
    WS_DelStruct(&s);
}

TEST_F(WsStruct, RecordSizeSumsTheSimpleFields) {
    struct Case {
        const char* text;
        uint16_t size;
    } cases[] = {
        {"{a:byte;b:word}", 3},
        {"{a:byte;n{b:word;c:dword}}", 7},
        {"{s:string;l:longString;b:blob}", 1 + 2 + 2},
        {"{v:version;d:datetime;m:money}", 12},
        {"{list:stringList;bits:bits}", 4},
    };
    for (const Case& c : cases) {
        WS_Struct* s = WS_CreateStruct(c.text, nullptr);
        ASSERT_NE(s, nullptr) << c.text;
        EXPECT_EQ(WS_IOSize(s), c.size) << c.text;
        WS_DelStruct(&s);
    }
    // Sizes follow the values, and a record too long for 16 bits reads as 65535.
    WS_Struct* s = WS_CreateStruct("{a:longBlob;b:longBlob}", nullptr);
    ASSERT_NE(s, nullptr);
    // Growing a long blob grows the record size with it.
    LongBlobResize(static_cast<TLongBlob*>(WS_FieldTyped(WS_GetFieldByName(s, "a"))->value), 40000);
    EXPECT_EQ(WS_IOSize(s), 40000 + 8);
    LongBlobResize(static_cast<TLongBlob*>(WS_FieldTyped(WS_GetFieldByName(s, "b"))->value), 40000);
    // Two 40000-byte blobs exceed 16 bits, so the size reads as 65535.
    EXPECT_EQ(WS_IOSize(s), 65535);
    WS_DelStruct(&s);
    EXPECT_EQ(WS_IOSize(nullptr), 0);
}

TEST_F(WsStruct, DefinitionList) {
    EXPECT_TRUE(WS_AddDefinition("{a:byte}", "one"));
    EXPECT_TRUE(WS_AddDefinition("{b:word}", "two"));
    // A name already in the list is refused, as are an empty name and a null text.
    EXPECT_FALSE(WS_AddDefinition("{c:word}", "one"));
    EXPECT_FALSE(WS_AddDefinition("{c:word}", ""));
    EXPECT_FALSE(WS_AddDefinition(nullptr, "three"));
    EXPECT_STREQ(WS_GetDefinitionByName("one"), "{a:byte}");
    EXPECT_STREQ(WS_GetDefinitionByName("two"), "{b:word}");
    // Lookup by name is case-sensitive.
    EXPECT_EQ(WS_GetDefinitionByName("One"), nullptr);
    EXPECT_TRUE(WS_RemoveDefinitionByname("one"));
    // A second removal of the same name reports false.
    EXPECT_FALSE(WS_RemoveDefinitionByname("one"));
    EXPECT_EQ(WS_GetDefinitionByName("one"), nullptr);
    EXPECT_STREQ(WS_GetDefinitionByName("two"), "{b:word}");
    // Removes the last entry so later tests start with an empty definition list.
    EXPECT_TRUE(WS_RemoveDefinitionByname("two"));
}

TEST_F(WsStruct, StructNativesOnDefinitions) {
    auto text = [](Cell c) { return TextOfCell(&c.v); };
    Cell def("{a:word}"), name("defs"), other("{b:byte}");
    EXPECT_EQ(text(CallNative(WmlsLibStructDefine, &def.v, &name.v)), "bool:true");
    // Defining again under a name already in use yields false.
    EXPECT_EQ(text(CallNative(WmlsLibStructDefine, &other.v, &name.v)), "bool:false");
    Cell loaded = CallNative(WmlsLibStructLoad, &name.v);
    ASSERT_NE(WS_StructOf(&loaded.v), nullptr);
    // The loaded structure reports the definition text it was built from.
    EXPECT_EQ(text(CallNative(WmlsLibStructGetD, &loaded.v)), "{a:word}");
    EXPECT_EQ(text(CallNative(WmlsLibStructUdef, &name.v)), "bool:true");
    // Once the name is undefined, loading it yields an invalid value.
    EXPECT_EQ(text(CallNative(WmlsLibStructLoad, &name.v)), "invalid");
}

TEST_F(WsStruct, DatetimeReadsAsAStructure) {
    Cell dt;
    ASSERT_TRUE(WmlsLibTypeNewValue(QX_TYPE_DATETIME, &dt));
    auto* value = static_cast<TDateTime*>(GetAsQxType(&dt.v)->value);
    value->date = 20685;
    value->time = 30768;
    Cell parts;
    // A datetime converts into a structure with word fields "date" and "time" holding its two
    // halves.
    ASSERT_TRUE(WmlsLibVar2Value(GetAsQxType(&dt.v), 0, &parts.v));
    WS_Struct* s = WS_StructOf(&parts.v);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(*static_cast<uint16_t*>(WS_FieldTyped(WS_GetFieldByName(s, "date"))->value), 20685);
    EXPECT_EQ(*static_cast<uint16_t*>(WS_FieldTyped(WS_GetFieldByName(s, "time"))->value), 30768);
    // and back: a changed structure writes both halves
    *static_cast<uint16_t*>(WS_FieldTyped(WS_GetFieldByName(s, "time"))->value) = 1;
    // Writing the changed structure back sets time to 1 and writes date back unchanged.
    EXPECT_TRUE(WmlsLibTypeSetValue(GetAsQxType(&dt.v), 0, &parts.v));
    EXPECT_EQ(value->time, 1);
    EXPECT_EQ(value->date, 20685);
}

}  // namespace
