// The database and CSTD modules driven through their natives, on file
// streams made here (the stream module is not part of these tests): tables
// of structures, sub-tables and their externals, and packets with attached
// tables, checked byte for byte where the layout fixes the bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "storage/qx_resources.h"
#include "libs/storage/qx_db_module.h"
#include "libs/storage/stream_module.h"
#include "libs/storage/qx_resources_module.h"
#include "libs/typed/ws_list.h"
#include "libs/typed/lib_type.h"
#include "vm/lib_buffer.h"
#include "vm/library_table.h"
#include "vm/natives.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kDb = "package://libs#db/db.wmlsc";
constexpr const char* kCstd = "package://libs#db/cstd.wmlsc";

// A script variable: holds one reference on the external it keeps.
struct Var {
    WmlsValue v{};
    Var() { v.type = WMLS_INVALID; }
    ~Var() { wiValueRelease(&v, true); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    void Take(WmlsValue* result) {
        wiValueRelease(&v, true);
        v = *result;
        if (WmlsExternal* e = wiExternalOf(&v)) ++e->refs;
        result->type = WMLS_INVALID;
    }
    void Clear() { wiValueRelease(&v, true); }
};


class DbModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(VM_Init());
        ASSERT_TRUE(VM_DB_register());
        ASSERT_TRUE(VM_CSTD_register());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldDir_ = cwd;
        char pattern[] = "/tmp/qx_db_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        QX_FSCloseAll();
        VM_Term();
        EXPECT_EQ(chdir(oldDir_.c_str()), 0);
        std::filesystem::remove_all(dir_);
    }

    // Calls a native of a module with the given argument cells.
    static void Call(const char* url, const char* name, std::vector<WmlsValue> args, WmlsValue* result) {
        result->type = WMLS_INVALID;
        result->off = 0;
        WmlsNativeEntry* e = wmlsFindNative(url, name);
        ASSERT_NE(e, nullptr) << "no native " << name;
        ASSERT_EQ(args.size(), e->argc) << name;
        e->fn(args.data(), result);
        for (WmlsValue& a : args)
            if (a.type == WMLS_STRING) wiValueRelease(&a, false);
    }
    static WmlsValue Int(int32_t i) {
        WmlsValue v{};
        v.type = WMLS_INVALID;
        wiSetInteger(&v, i);
        return v;
    }
    static WmlsValue Text(const char* s) {
        WmlsValue v{};
        v.type = WMLS_INVALID;
        wiSetCString(&v, s);
        return v;
    }
    // Calls a native with a boolean or integer result.
    int32_t Number(const char* url, const char* name, std::vector<WmlsValue> args) {
        WmlsValue r;
        Call(url, name, std::move(args), &r);
        EXPECT_TRUE(r.type == WMLS_BOOLEAN || r.type == WMLS_INTEGER) << name << " gave type " << int(r.type);
        const int32_t n = r.i;
        wiValueRelease(&r, false);
        return n;
    }
    bool IsInvalid(const char* url, const char* name, std::vector<WmlsValue> args) {
        WmlsValue r;
        Call(url, name, std::move(args), &r);
        const bool invalid = r.type == WMLS_INVALID;
        wiValueRelease(&r, false);
        return invalid;
    }
    // A field of the DB's structure as an integer.
    int32_t Field(const WmlsValue& db, const char* path) {
        WmlsValue r;
        Call(kDb, "getField", {db, Text(path)}, &r);
        const TVariant* typed = wiExternalOf(&r) ? static_cast<TVariant*>(wiExternalOf(&r)->object) : nullptr;
        int32_t v = -1;
        if (typed && typed->kind == QX_TYPE_BYTE) v = *static_cast<uint8_t*>(typed->value);
        if (typed && typed->kind == QX_TYPE_WORD) v = *static_cast<uint16_t*>(typed->value);
        if (typed && typed->kind == QX_TYPE_DWORD) v = static_cast<int32_t>(*static_cast<uint32_t*>(typed->value));
        wiValueRelease(&r, false);
        return v;
    }
    // A file stream external on a terminal file, created empty.
    void FileStream(Var& out, const char* name) {
        QX_Close(QX_Create(name, 0));
        QxStream* s = FILE_CreateStream(name, 0);
        ASSERT_NE(s, nullptr);
        WmlsValue v{};
        ASSERT_TRUE(VM_StreamExternalSetup(s, &v, nullptr));
        out.Take(&v);
    }
    void Open(Var& db, Var& stream, const char* definition) {
        WmlsValue r;
        Call(kDb, "openFromStream", {stream.v, Text(definition)}, &r);
        ASSERT_EQ(r.type, WMLS_EXTERNAL);
        db.Take(&r);
    }
    static Bytes HostBytes(const char* name) {
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_, oldDir_;
};

TEST_F(DbModuleTest, OpenRefusesOtherArguments) {
    Var stream;
    FileStream(stream, "DB1");
    EXPECT_TRUE(IsInvalid(kDb, "openFromStream", {stream.v, Int(5)}));
    EXPECT_TRUE(IsInvalid(kDb, "openFromStream", {Int(1), Text("{a:byte}")}));
    Var blobStream;
    WmlsValue v{};
    ASSERT_TRUE(VM_StreamExternalSetup(LBLOB_CreateStreamDefault(), &v, nullptr));
    blobStream.Take(&v);
    EXPECT_TRUE(IsInvalid(kDb, "openFromStream", {blobStream.v, Text("{a:byte}")}));
    EXPECT_EQ(Number(kDb, "isDB", {stream.v}), 0);
}

TEST_F(DbModuleTest, InsertWalkUpdateDelete) {
    Var stream, db;
    FileStream(stream, "DB1");
    Open(db, stream, "{a:byte;b:dword}");
    EXPECT_EQ(Number(kDb, "isDB", {db.v}), 1);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(Number(kDb, "setField", {db.v, Text("a"), Int(i)}), 1);
        EXPECT_EQ(Number(kDb, "setField", {db.v, Text("b"), Int(i * 1000)}), 1);
        EXPECT_EQ(Number(kDb, "insert", {db.v}), 1);
    }
    EXPECT_EQ(Number(kDb, "count", {db.v}), 3);
    EXPECT_EQ(Number(kDb, "first", {db.v}), 1);
    EXPECT_EQ(Field(db.v, "a"), 1);
    EXPECT_EQ(Number(kDb, "next", {db.v}), 1);
    EXPECT_EQ(Field(db.v, "b"), 2000);
    EXPECT_EQ(Number(kDb, "recordNumber", {db.v}), 1);
    // Fields that encode to 5 bytes: content 5, record 7 (its SFG length word).
    EXPECT_EQ(Number(kDb, "recordContentSize", {db.v}), 5);
    EXPECT_EQ(Number(kDb, "recordSize", {db.v}), 7);
    EXPECT_EQ(Number(kDb, "size", {db.v}), 3 + 3 * 7);
    EXPECT_EQ(Number(kDb, "setField", {db.v, Text("b"), Int(77)}), 1);
    EXPECT_EQ(Number(kDb, "set", {db.v}), 1);
    EXPECT_EQ(Number(kDb, "seek", {db.v, Int(1)}), 1);
    EXPECT_EQ(Field(db.v, "b"), 77);
    EXPECT_EQ(Number(kDb, "seek", {db.v, Int(3)}), 0);
    EXPECT_EQ(Number(kDb, "recordDelete", {db.v}), 1);  // record 1 still current after the failed seek
    EXPECT_EQ(Number(kDb, "count", {db.v}), 2);
    EXPECT_EQ(Field(db.v, "a"), 3);  // the following record became current
    WmlsValue name;
    Call(kDb, "getName", {db.v}, &name);
    EXPECT_EQ(std::string(wiStrData(&name)), "DB1");
    wiValueRelease(&name, false);
    EXPECT_EQ(Number(kDb, "flush", {db.v}), 1);
    const Bytes expected = {17, 0, 0, 0, 2, 0, 0x80, 5, 0, 1, 0xE8, 3, 0, 0, 5, 0, 3, 0xB8, 0x0B, 0, 0};
    EXPECT_EQ(HostBytes("DB1"), expected);
    // erase, then a roll back that does nothing.
    EXPECT_EQ(Number(kDb, "erase", {db.v}), 1);
    EXPECT_EQ(Number(kDb, "transactionRollBack", {db.v}), 1);
    EXPECT_EQ(Number(kDb, "count", {db.v}), 0);
    db.Clear();
    EXPECT_EQ(HostBytes("DB1"), (Bytes{0, 0, 0, 0}));
}

TEST_F(DbModuleTest, SubTablesAndTheirExternals) {
    Var stream, db;
    FileStream(stream, "DB2");
    Open(db, stream, "{a:byte}");
    EXPECT_EQ(Number(kDb, "setField", {db.v, Text("a"), Int(9)}), 1);
    EXPECT_EQ(Number(kDb, "insert", {db.v}), 1);
    Var sub;
    {
        WmlsValue r;
        Call(kDb, "insertSubTable", {db.v, Text("{x:word}")}, &r);
        ASSERT_EQ(r.type, WMLS_EXTERNAL);
        sub.Take(&r);
    }
    // The same external while the first one is held.
    WmlsValue again;
    Call(kDb, "getSubTable", {db.v, Int(0)}, &again);
    EXPECT_EQ(again.off, sub.v.off);
    wiValueRelease(&again, false);
    EXPECT_TRUE(IsInvalid(kDb, "getSubTable", {db.v, Int(1)}));
    EXPECT_EQ(Number(kDb, "first", {db.v}), 1);
    for (int x : {500, 600}) {
        EXPECT_EQ(Number(kDb, "setField", {sub.v, Text("x"), Int(x)}), 1);
        EXPECT_EQ(Number(kDb, "insert", {sub.v}), 1);
    }
    EXPECT_EQ(Number(kDb, "count", {sub.v}), 2);
    EXPECT_EQ(Number(kDb, "subTablesSize", {db.v}), 4 + 3 + 2 * 4);  // size field, header, two records
    WmlsValue owner;
    Call(kDb, "getOwner", {sub.v}, &owner);
    EXPECT_EQ(owner.off, db.v.off);
    wiValueRelease(&owner, false);
    // A DB cannot take itself as a sub-table.
    EXPECT_TRUE(IsInvalid(kDb, "insertSubTable", {db.v, db.v}));
    // Released and wrapped again: a new external for the same sub-table.
    sub.Clear();
    Var sub2;
    WmlsValue r;
    Call(kDb, "getSubTable", {db.v, Int(0)}, &r);
    ASSERT_EQ(r.type, WMLS_EXTERNAL);
    sub2.Take(&r);
    EXPECT_EQ(Number(kDb, "first", {sub2.v}), 1);
    EXPECT_EQ(Field(sub2.v, "x"), 500);
    EXPECT_EQ(Number(kDb, "last", {sub2.v}), 1);
    EXPECT_EQ(Field(sub2.v, "x"), 600);
    // The parent stays alive while the sub-table's external exists.
    db.Clear();
    EXPECT_EQ(Number(kDb, "count", {sub2.v}), 2);
    sub2.Clear();
    const Bytes expected = {
        25, 0, 0, 0, 1, 0, 0xA0,                               // one record, flags A0
        18, 0, 0, 0, 1, 0, 9,                                  // record size 3 + 15, SFG a=9
        11, 0, 0, 0, 2, 0, 0x80, 2, 0, 0xF4, 1, 2, 0, 0x58, 2,  // the sub-table: two words
    };
    EXPECT_EQ(HostBytes("DB2"), expected);
}

TEST_F(DbModuleTest, StructAsBuffer) {
    WmlsValue s;
    WmlsValue def = Text("{a:byte;b:word}");
    WmlsLibStructCreate(&def, &s);
    wiValueRelease(&def, false);
    Var structure;
    structure.Take(&s);
    WmlsValue r;
    Call(kDb, "structAsBuffer", {structure.v}, &r);
    Var buffer;
    buffer.Take(&r);
    ASSERT_NE(WmlsBufferGetBlob(&buffer.v), nullptr);
    EXPECT_EQ(WmlsBufferGetBlob(&buffer.v)->len, 3u);
    EXPECT_TRUE(IsInvalid(kDb, "structAsBuffer", {Int(3)}));
}

// A packet with one attached empty DB, packed into a buffer and a file
// stream and read back from both.
TEST_F(DbModuleTest, PacketWithAttachedTable) {
    Var stream, db, cstd;
    FileStream(stream, "DB3");
    Open(db, stream, "{q:byte}");
    WmlsValue r;
    Call(kCstd, "create", {Text("{b:word}"), Text("{a:byte}")}, &r);
    ASSERT_EQ(r.type, WMLS_EXTERNAL);
    cstd.Take(&r);
    EXPECT_EQ(Number(kCstd, "attachDB", {cstd.v, db.v}), 1);
    EXPECT_EQ(Number(kCstd, "size", {cstd.v}), 36);
    Var buffer;
    WmlsValue b;
    wiSetExternal(&b, WmlsBufferCreate(nullptr, 0));
    buffer.Take(&b);
    EXPECT_EQ(Number(kCstd, "pack", {cstd.v, buffer.v}), 1);
    const TLongBlob* blob = WmlsBufferGetBlob(&buffer.v);
    const Bytes packet(blob->data, blob->data + blob->len);
    const Bytes expected = {0x24, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0x7E, 0x3D, 5, 1, 0, 0, 0, 2, 0, 0, 0,
                            14, 0, 0, 0, 1, 0, 0xA0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(packet, expected);

    // unPack from the buffer: the attached DB takes the (empty) table.
    EXPECT_EQ(Number(kDb, "setField", {db.v, Text("q"), Int(1)}), 1);
    EXPECT_EQ(Number(kDb, "insert", {db.v}), 1);
    EXPECT_EQ(Number(kCstd, "unPack", {cstd.v, buffer.v}), 1);
    EXPECT_EQ(Number(kDb, "count", {db.v}), 0);

    // Into a file stream and back: the position ends at the packet's first byte.
    Var out;
    FileStream(out, "PK1");
    EXPECT_EQ(Number(kCstd, "pack", {cstd.v, out.v}), 1);
    QxStream* s = VM_StreamOf(&out.v);
    QX_Flush(FILE_GetHandle(s));
    EXPECT_EQ(HostBytes("PK1"), expected);
    QxStreamSeek(s, 0, 0);
    EXPECT_EQ(Number(kCstd, "unPack", {cstd.v, out.v}), 1);
    EXPECT_EQ(QxStreamSeek(s, 0, 1), 0);

    // A packet whose attached table is damaged is refused before the DB changes.
    EXPECT_EQ(Number(kDb, "insert", {db.v}), 1);
    Bytes bad = expected;
    bad[36] = 2;  // the attached table's size: 2
    TLongBlob* target = WmlsBufferGetBlob(&buffer.v);
    std::memcpy(target->data, bad.data(), bad.size());
    EXPECT_EQ(Number(kCstd, "unPack", {cstd.v, buffer.v}), 0);
    EXPECT_EQ(Number(kDb, "count", {db.v}), 1);
}

// INI getSession: a script map (values, keys, "_m@p"); invalid when the
// file does not open; names go through the resource functions.
TEST_F(DbModuleTest, IniGetSession) {
    ASSERT_TRUE(WS_Resources_Register());
    {
        std::ofstream("CFG") << "[A]\n# comment\nx = 1 \n=v\nk=\n[B]\ny=2\n";
    }
    const char* url = "package://libs#res/ini.wmlsc";
    WmlsValue r;
    Call(url, "getSession", {Text("CFG"), Text("A")}, &r);
    Var map;
    map.Take(&r);
    WS_List* list = WS_ListOf(&map.v);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(WS_ListCount(list), 3u);
    auto text = [](WS_List* l, int32_t i) {
        WmlsValue v;
        WS_ListGet(l, i, &v);
        std::string s = wiStrData(&v);
        wiValueRelease(&v, false);
        return s;
    };
    EXPECT_EQ(text(list, 2), "_m@p");
    WmlsValue values, keys;
    WS_ListGet(list, 0, &values);
    WS_ListGet(list, 1, &keys);
    ASSERT_EQ(WS_ListCount(WS_ListOf(&keys)), 3u);
    EXPECT_EQ(text(WS_ListOf(&keys), 0), "x");
    EXPECT_EQ(text(WS_ListOf(&values), 0), " 1");
    EXPECT_EQ(text(WS_ListOf(&keys), 1), "NULL");
    EXPECT_EQ(text(WS_ListOf(&values), 1), "v");
    EXPECT_EQ(text(WS_ListOf(&keys), 2), "k");
    EXPECT_EQ(text(WS_ListOf(&values), 2), "");
    wiValueRelease(&values, false);
    wiValueRelease(&keys, false);
    EXPECT_TRUE(IsInvalid(url, "getSession", {Text("NOPE.ini"), Text("A")}));
    {
        // The same session read from a file stream on the file.
        Var stream;
        QxStream* s = FILE_CreateStream("CFG", 0);
        ASSERT_NE(s, nullptr);
        WmlsValue v{};
        ASSERT_TRUE(VM_StreamExternalSetup(s, &v, nullptr));
        stream.Take(&v);
        WmlsValue fromStream;
        Call(url, "getSession", {stream.v, Text("B")}, &fromStream);
        Var streamMap;
        streamMap.Take(&fromStream);
        ASSERT_NE(WS_ListOf(&streamMap.v), nullptr);
        WmlsValue streamKeys, streamValues;
        WS_ListGet(WS_ListOf(&streamMap.v), 1, &streamKeys);
        WS_ListGet(WS_ListOf(&streamMap.v), 0, &streamValues);
        ASSERT_EQ(WS_ListCount(WS_ListOf(&streamKeys)), 1u);
        EXPECT_EQ(text(WS_ListOf(&streamKeys), 0), "y");
        EXPECT_EQ(text(WS_ListOf(&streamValues), 0), "2");
        wiValueRelease(&streamKeys, false);
        wiValueRelease(&streamValues, false);
    }
    WmlsValue empty;
    Call(url, "getSession", {Text("CFG"), Text("a")}, &empty);
    Var emptyMap;
    emptyMap.Take(&empty);
    ASSERT_NE(WS_ListOf(&emptyMap.v), nullptr);
    WmlsValue none;
    WS_ListGet(WS_ListOf(&emptyMap.v), 1, &none);
    EXPECT_EQ(WS_ListCount(WS_ListOf(&none)), 0u);
    wiValueRelease(&none, false);
    map.Clear();
    emptyMap.Clear();
    WS_Resources_UnRegister();
}

// setLFG on an SFG-only table of three records: each record gains its size
// field, the formerly current record stays current, and getLFG reads back.
TEST_F(DbModuleTest, SetAndGetLFG) {
    Var stream, db;
    FileStream(stream, "DB4");
    Open(db, stream, "{a:byte}");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(Number(kDb, "setField", {db.v, Text("a"), Int(i)}), 1);
        EXPECT_EQ(Number(kDb, "insert", {db.v}), 1);
    }
    EXPECT_EQ(Number(kDb, "seek", {db.v, Int(1)}), 1);
    EXPECT_EQ(Number(kDb, "size", {db.v}), 3 + 3 * 3);
    Var empty;
    WmlsValue b;
    wiSetExternal(&b, WmlsBufferCreate(nullptr, 0));
    empty.Take(&b);
    EXPECT_EQ(Number(kDb, "setLFG", {db.v, empty.v}), 1);
    EXPECT_EQ(Number(kDb, "size", {db.v}), 3 + 3 * 3 + 12);
    EXPECT_EQ(Number(kDb, "recordNumber", {db.v}), 1);
    EXPECT_EQ(Field(db.v, "a"), 2);
    // Bytes in, bytes out.
    Var data;
    const uint8_t lfg[5] = {9, 8, 7, 6, 5};
    wiSetExternal(&b, WmlsBufferCreate(lfg, 5));
    data.Take(&b);
    EXPECT_EQ(Number(kDb, "setLFG", {db.v, data.v}), 1);
    EXPECT_EQ(Number(kDb, "size", {db.v}), 3 + 3 * 3 + 12 + 5);
    Var out;
    wiSetExternal(&b, WmlsBufferCreate(nullptr, 0));
    out.Take(&b);
    EXPECT_EQ(Number(kDb, "first", {db.v}), 1);
    EXPECT_EQ(Number(kDb, "next", {db.v}), 1);
    EXPECT_EQ(Number(kDb, "getLFG", {db.v, out.v}), 1);
    const TLongBlob* got = WmlsBufferGetBlob(&out.v);
    EXPECT_EQ(Bytes(got->data, got->data + got->len), Bytes(lfg, lfg + 5));
    EXPECT_EQ(Number(kDb, "recordContentSize", {db.v}), 1 + 5);
    db.Clear();
    const Bytes expected = {29, 0, 0, 0, 3, 0, 0xC0, 3, 0, 0, 0, 1, 0, 1,
                            8, 0, 0, 0, 1, 0, 2, 9, 8, 7, 6, 5,
                            3, 0, 0, 0, 1, 0, 3};
    EXPECT_EQ(HostBytes("DB4"), expected);
}

// A DB edit interrupted by a crash is rolled back when the table is opened
// again on its stream; a damaged table does not open.
TEST_F(DbModuleTest, InterruptedEditRolledBackOnOpen) {
    {
        Var stream, db;
        FileStream(stream, "DB6");
        Open(db, stream, "{a:byte}");
        for (int i = 1; i <= 2; ++i) {
            EXPECT_EQ(Number(kDb, "setField", {db.v, Text("a"), Int(i)}), 1);
            EXPECT_EQ(Number(kDb, "insert", {db.v}), 1);
        }
    }
    QX_FSCloseAll();
    const Bytes before = HostBytes("DB6");
    TFileDesc fd;
    FDInit(&fd);
    FDSetName(&fd, "DB6");
    ASSERT_TRUE(FDOpen(&fd, 0));
    const QxRegion all{0, static_cast<uint32_t>(before.size())};
    ASSERT_TRUE(FDJournalBegin(&fd, &all, 1));
    ASSERT_TRUE(FDRemoveBlock(&fd, 7, 3));  // half an edit, then "the crash"
    QX_FSCloseAll();
    Var stream, db;
    QxStream* s = FILE_CreateStream("DB6", 0);
    ASSERT_NE(s, nullptr);
    WmlsValue v{};
    ASSERT_TRUE(VM_StreamExternalSetup(s, &v, nullptr));
    stream.Take(&v);
    Open(db, stream, "{a:byte}");
    EXPECT_EQ(Number(kDb, "count", {db.v}), 2);
    EXPECT_EQ(Field(db.v, "a"), 1);
    db.Clear();
    stream.Clear();
    QX_FSCloseAll();
    EXPECT_EQ(HostBytes("DB6"), before);
    // Damage without a journal: the open fails, the file is left as it is.
    std::ofstream("DB6", std::ios::binary | std::ios::trunc).write("\x09\x00\x00\x00\x02\x00\x80\x01\x00", 9);
    s = FILE_CreateStream("DB6", 0);
    ASSERT_TRUE(VM_StreamExternalSetup(s, &v, nullptr));
    stream.Take(&v);
    EXPECT_TRUE(IsInvalid(kDb, "openFromStream", {stream.v, Text("{a:byte}")}));
}

// copy, exportSubTable and getLFG into a file stream.
TEST_F(DbModuleTest, CopyExportAndLfgToStream) {
    Var stream, db, stream2, db2;
    FileStream(stream, "DB7");
    FileStream(stream2, "DB8");
    Open(db, stream, "{a:byte}");
    Open(db2, stream2, "{a:byte}");
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(Number(kDb, "setField", {db.v, Text("a"), Int(i)}), 1);
        EXPECT_EQ(Number(kDb, "insert", {db.v}), 1);
    }
    EXPECT_EQ(Number(kDb, "copy", {db2.v, db.v}), 1);
    EXPECT_EQ(Number(kDb, "count", {db2.v}), 2);
    EXPECT_EQ(Field(db2.v, "a"), 1);
    EXPECT_EQ(Number(kDb, "copy", {db2.v, Int(1)}), 0);

    // A sub-table exported into a file stream: its size field and content.
    Var sub;
    WmlsValue r;
    EXPECT_EQ(Number(kDb, "first", {db.v}), 1);
    Call(kDb, "insertSubTable", {db.v, Text("{x:byte}")}, &r);
    sub.Take(&r);
    EXPECT_EQ(Number(kDb, "setField", {sub.v, Text("x"), Int(7)}), 1);
    EXPECT_EQ(Number(kDb, "insert", {sub.v}), 1);
    Var out;
    FileStream(out, "EX1");
    EXPECT_EQ(Number(kDb, "exportSubTable", {db.v, Int(0), out.v}), 1);
    EXPECT_EQ(Number(kDb, "exportSubTable", {db.v, Int(1), out.v}), 0);
    QxStream* s = VM_StreamOf(&out.v);
    QX_Flush(FILE_GetHandle(s));
    EXPECT_EQ(HostBytes("EX1"), (Bytes{6, 0, 0, 0, 1, 0, 0x80, 1, 0, 7}));

    // getLFG into a file stream leaves its position at the first copied byte.
    const uint8_t lfg[3] = {1, 2, 3};
    Var data;
    WmlsValue b;
    wiSetExternal(&b, WmlsBufferCreate(lfg, 3));
    data.Take(&b);
    EXPECT_EQ(Number(kDb, "setLFG", {db.v, data.v}), 1);
    const int32_t start = QxStreamSeek(s, 0, 2);
    EXPECT_EQ(Number(kDb, "getLFG", {db.v, out.v}), 1);
    EXPECT_EQ(QxStreamSeek(s, 0, 1), start);
    QX_Flush(FILE_GetHandle(s));
    EXPECT_EQ(HostBytes("EX1"), (Bytes{6, 0, 0, 0, 1, 0, 0x80, 1, 0, 7, 1, 2, 3}));
    sub.Clear();
}

}  // namespace
