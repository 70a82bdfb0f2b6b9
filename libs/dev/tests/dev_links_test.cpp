// The kinds that run over a network link (eth, gprs, wifi, modem), with a
// link table of the test's own standing in for the communications layer:
// Ethernet's configuration on create, the error translations of every
// kind as tables, the information items the links answer, and "connect",
// which turns a device off when turning it on failed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "terminal/display_model.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "libs/dev/dev_links.h"
#include "libs/dev/dev_module.h"
#include "libs/storage/stream_module.h"
#include "libs/typed/lib_type.h"
#include "libs/typed/ws_struct.h"
#include "vm/natives.h"

namespace {

// ---- the link that stands in ----
struct FakeLink {
    bool haveConfig = true;
    DevIpConfig config{1, 0x0A000001, 0xFFFFFF00, 0x0A0000FE, 0, 0};
    bool setOk = true;
    int setCalls = 0;
    DevIpConfig setTo{};
    int32_t ethCode = 0, ethNative = 0;
    uint32_t linkError = 0;
    int32_t linkNative = 0;
    int32_t modemResult = 0, modemNative = 0;
    bool connectOk = false;
    int offCalls = 0;
    bool waitFlag = false;
};
FakeLink gFake;

DevLinks fakeLinks() {
    DevLinks l{};
    l.ethGetConfig = [](DevIpConfig* c) {
        if (gFake.haveConfig) *c = gFake.config;
        return gFake.haveConfig;
    };
    l.ethSetConfig = [](const DevIpConfig* c) {
        ++gFake.setCalls;
        gFake.setTo = *c;
        return gFake.setOk;
    };
    l.ethGetLastError = [](int32_t* code, int32_t* native) {
        *code = gFake.ethCode;
        *native = gFake.ethNative;
        return true;
    };
    l.ethRestartAfterConfig = [] { return false; };
    l.wlOpen = [] { return true; };
    l.wlInit = [] { return true; };
    l.wlConnect = [](void*, DevGprsLink*) { return gFake.connectOk; };
    l.wlDisconnect = [] { ++gFake.offCalls; };
    l.wlUpdateNativeError = [](DevGprsLink* link) {
        link->error = gFake.linkError;
        link->nativeError = gFake.linkNative;
    };
    l.wlWaitDataLink = [](DevGprsLink* link) {
        gFake.waitFlag = link->wait;
        return true;
    };
    l.wlGetConfig = [](DevGprsStatus* s) {
        s->signal = 17;
        s->quality = 99;
        std::strcpy(s->sim, "8955000000000000001");
        return true;
    };
    l.wlGetIPConfig = [](DevIpConfig* c) {
        *c = DevIpConfig{2, 0xC0A80005, 0, 0, 0, 0};
        return true;
    };
    l.wfUpdateNativeError = [](DevWifiLink* link) {
        link->error = gFake.linkError;
        link->nativeError = gFake.linkNative;
    };
    l.mdmUpdateNativeError = [](DevDescriptor*, int32_t* native, int32_t* result) {
        *native = gFake.modemNative;
        *result = gFake.modemResult;
    };
    return l;
}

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
};

class DevLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(WmlsLibTypedBind());
        ASSERT_TRUE(VM_Init());
        ASSERT_TRUE(VM_Dev_register() && VM_Dev_Ethregister() && VM_Dev_GPRSRegister() && VM_Dev_WifiRegister() &&
                    VM_Dev_ModemRegister());
        gFake = FakeLink{};
        devLinksInstall(fakeLinks());
    }
    void TearDown() override {
        devLinksInstall(DevLinks{});
        VM_Term();
    }

    static void Call(const char* url, const char* name, std::vector<WmlsValue> args, WmlsValue* result) {
        result->type = WMLS_INVALID;
        result->off = 0;
        WmlsNativePool* pool = wmlsNativeGetPool(url, false);
        ASSERT_NE(pool, nullptr);
        for (WmlsNativeEntry* e = pool->entries; e; e = e->next) {
            if (std::strcmp(e->name, name) != 0) continue;
            ASSERT_EQ(args.size(), e->argc) << name;
            e->fn(args.data(), result);
            return;
        }
        FAIL() << "no native " << name;
    }
    static WmlsValue Int(int32_t i) {
        WmlsValue v{};
        v.type = WMLS_INVALID;
        wiSetInteger(&v, i);
        return v;
    }
    static WmlsValue Empty() {
        WmlsValue v{};
        v.type = WMLS_INVALID;
        wiSetEmptyString(&v);
        return v;
    }
    // A configuration structure with dword fields.
    static void Config(Var& out, const char* definition, std::vector<std::pair<const char*, int32_t>> fields) {
        WS_Struct* s = WS_CreateStruct(definition, nullptr);
        ASSERT_NE(s, nullptr);
        for (auto [name, value] : fields) {
            WmlsValue v = Int(value);
            ASSERT_NE(WS_SetFieldByName(s, name, &v), nullptr) << name;
        }
        WmlsValue r{};
        ASSERT_TRUE(WS_StructToExternal(s, &r));
        out.Take(&r);
    }
    void Create(Var& device, const char* url, std::vector<WmlsValue> args) {
        WmlsValue r;
        Call(url, "create", std::move(args), &r);
        device.Take(&r);
    }
    // An information item as a number (-1 when there is none).
    static int64_t Info(const Var& device, int32_t tag) {
        WmlsValue r;
        Call(kDevUrl, "getInfo", {device.v, Int(tag)}, &r);
        const WmlsExternal* e = wiExternalOf(&r);
        int64_t v = -1;
        if (e && e->kind == WMLS_EXT_TYPE) {
            auto* t = static_cast<TVariant*>(e->object);
            if (t->kind == QX_TYPE_BYTE || t->kind == QX_TYPE_BOOLEAN) v = *static_cast<uint8_t*>(t->value);
            if (t->kind == QX_TYPE_DWORD) v = *static_cast<uint32_t*>(t->value);
        }
        wiValueRelease(&r, false);
        return v;
    }
    static std::string InfoText(const Var& device, int32_t tag) {
        WmlsValue r;
        Call(kDevUrl, "getInfo", {device.v, Int(tag)}, &r);
        const WmlsExternal* e = wiExternalOf(&r);
        std::string text = "(none)";
        if (e && e->kind == WMLS_EXT_TYPE && static_cast<TVariant*>(e->object)->kind == QX_TYPE_STRING) {
            auto* s = static_cast<TString*>(static_cast<TVariant*>(e->object)->value);
            text.assign(reinterpret_cast<const char*>(s->data), s->len);
        }
        wiValueRelease(&r, false);
        return text;
    }
    static int32_t Number(const char* url, const char* name, std::vector<WmlsValue> args) {
        WmlsValue r;
        Call(url, name, std::move(args), &r);
        EXPECT_TRUE(r.type == WMLS_INTEGER || r.type == WMLS_BOOLEAN) << name;
        return r.i;
    }
};

// Ethernet reads the host's configuration; "ipLocal" equal to it changes
// nothing, 0 switches to DHCP, another address is set statically with the
// current netmask unless one is given.
TEST_F(DevLinksTest, EthernetConfiguration) {
    Var plain;
    Create(plain, kDevEthUrl, {Empty()});
    ASSERT_EQ(plain.v.type, WMLS_EXTERNAL);
    EXPECT_EQ(Info(plain, 0), 8);
    EXPECT_EQ(InfoText(plain, 1), "ETHERNET");
    EXPECT_EQ(Info(plain, 2), 0x0A000001);
    EXPECT_EQ(Info(plain, 400), 1);
    EXPECT_EQ(Info(plain, 401), 0x0A0000FE);
    EXPECT_EQ(Info(plain, 402), 0xFFFFFF00);
    EXPECT_EQ(Info(plain, 403), 0);

    Var same, config;
    Config(config, "{ipLocal:dword}", {{"ipLocal", 0x0A000001}});
    Create(same, kDevEthUrl, {config.v});
    EXPECT_EQ(same.v.type, WMLS_EXTERNAL);
    EXPECT_EQ(gFake.setCalls, 0);

    Var dhcp, zero;
    Config(zero, "{ipLocal:dword}", {{"ipLocal", 0}});
    Create(dhcp, kDevEthUrl, {zero.v});
    EXPECT_EQ(dhcp.v.type, WMLS_EXTERNAL);
    EXPECT_EQ(gFake.setCalls, 1);
    EXPECT_EQ(gFake.setTo.mode, 1u);

    Var fixed, other;
    Config(other, "{ipLocal:dword;gateway:dword}", {{"ipLocal", 0x0A000009}, {"gateway", 0x0A000001}});
    Create(fixed, kDevEthUrl, {other.v});
    EXPECT_EQ(gFake.setTo.mode, 2u);
    EXPECT_EQ(gFake.setTo.address, 0x0A000009u);
    EXPECT_EQ(gFake.setTo.netmask, 0xFFFFFF00u);
    EXPECT_EQ(gFake.setTo.gateway, 0x0A000001u);
    EXPECT_EQ(Info(fixed, 2), 0x0A000009);

    gFake.setOk = false;
    Var refused;
    Create(refused, kDevEthUrl, {other.v});
    EXPECT_EQ(refused.v.type, WMLS_INVALID);
    gFake.haveConfig = false;
    Var none;
    Create(none, kDevEthUrl, {Empty()});
    EXPECT_EQ(none.v.type, WMLS_INVALID);
}

struct Translation {
    int32_t own, device;
};

// Every kind's own error code becomes the device error code of its table;
// codes without a row give the kind's other value.
TEST_F(DevLinksTest, ErrorTranslations) {
    Var eth, gprs, wifi, modem, config, wifiConfig, modemConfig;
    Create(eth, kDevEthUrl, {Empty()});
    Config(config, "{id:dword}", {{"id", 0}});
    Create(gprs, kDevGprsUrl, {config.v});
    Config(wifiConfig, "{type:dword}", {});
    Create(wifi, kDevWifiUrl, {wifiConfig.v});
    Config(modemConfig, "{timeout:dword}", {});
    WmlsValue flag{};
    wiSetBoolean(&flag, true);
    Create(modem, kDevModemUrl, {modemConfig.v, flag});
    ASSERT_EQ(eth.v.type, WMLS_EXTERNAL);
    ASSERT_EQ(gprs.v.type, WMLS_EXTERNAL);
    ASSERT_EQ(wifi.v.type, WMLS_EXTERNAL);
    ASSERT_EQ(modem.v.type, WMLS_EXTERNAL);

    gFake.ethNative = 4711;
    for (Translation t : {Translation{0, 0}, {1, 11}, {2, 12}, {3, 4711}}) {
        gFake.ethCode = t.own;
        EXPECT_EQ(Number(kDevUrl, "getError", {eth.v}), t.device) << "eth " << t.own;
    }
    EXPECT_EQ(Number(kDevUrl, "getNativeError", {eth.v}), 4711);
    for (Translation t : {Translation{1, 7}, {2, 8}, {3, 9}, {4, 10}, {5, 13}, {6, 2}, {7, 15}, {8, 255}, {9, 20},
                          {10, 0}, {11, 23}, {12, 24}, {13, 25}, {0, 255}}) {
        gFake.linkError = static_cast<uint32_t>(t.own);
        EXPECT_EQ(Number(kDevUrl, "getError", {gprs.v}), t.device) << "gprs " << t.own;
    }
    for (Translation t : {Translation{1, 2}, {2, 1}, {3, 13}, {4, 14}, {5, 255}, {7, 15}, {8, 16}, {9, 17}, {10, 18},
                          {11, 19}, {12, 21}, {13, 0}, {14, 22}, {0, 255}}) {
        gFake.linkError = static_cast<uint32_t>(t.own);
        EXPECT_EQ(Number(kDevUrl, "getError", {wifi.v}), t.device) << "wifi " << t.own;
    }
    gFake.linkNative = -1000;
    EXPECT_EQ(Number(kDevUrl, "getNativeError", {gprs.v}), -1000);
    for (Translation t : {Translation{3, 5}, {4, 2}, {6, 6}, {7, 3}, {8, 4}, {19, 1}, {255, 13}, {0, 255}}) {
        gFake.modemResult = t.own;
        EXPECT_EQ(Number(kDevUrl, "getError", {modem.v}), t.device) << "modem " << t.own;
    }
}

// GPRS answers the common tags and those of its link; "connect" whose turn
// on fails returns false after turning the device off; waitDataLink hands
// its flag to the link.
TEST_F(DevLinksTest, GprsItemsConnectAndWait) {
    Var gprs, config;
    Config(config, "{id:dword;cid:dword}", {{"id", 1}, {"cid", 3}});
    Create(gprs, kDevGprsUrl, {config.v});
    ASSERT_EQ(gprs.v.type, WMLS_EXTERNAL);
    EXPECT_EQ(Info(gprs, 0), 10);
    EXPECT_EQ(Info(gprs, 2), 0xC0A80005);
    EXPECT_EQ(Info(gprs, 500), 17);
    EXPECT_EQ(Info(gprs, 501), 99);
    EXPECT_EQ(InfoText(gprs, 502), "");
    EXPECT_EQ(InfoText(gprs, 503), "8955000000000000001");
    EXPECT_EQ(Info(gprs, 506), 0);
    EXPECT_EQ(InfoText(gprs, 509), "(none)");  // no APN configured
    EXPECT_EQ(Number(kDevUrl, "connect", {gprs.v}), 0);
    EXPECT_EQ(gFake.offCalls, 1);
    gFake.connectOk = true;
    EXPECT_EQ(Number(kDevUrl, "connect", {gprs.v}), 1);
    EXPECT_EQ(gFake.offCalls, 1);
    WmlsValue flag{};
    wiSetBoolean(&flag, true);
    EXPECT_EQ(Number(kDevUrl, "waitDataLink", {gprs.v, flag}), 1);
    EXPECT_TRUE(gFake.waitFlag);
    wiSetBoolean(&flag, false);
    Number(kDevUrl, "waitDataLink", {gprs.v, flag});
    EXPECT_FALSE(gFake.waitFlag);
}

// The first-byte and inter-byte time-outs a USB device reads with: 100 ms
// each from an empty string, "start" and "middle" from a structure (0
// when missing).
uint32_t gFirst = 0, gInter = 0;

TEST_F(DevLinksTest, UsbTimeouts) {
    QxServices services = QX_Services();
    services.ports.receive = [](DevDescriptor*, uint8_t*, uint32_t* count, uint32_t first, uint32_t inter) {
        gFirst = first;
        gInter = inter;
        *count = 0;
        return false;
    };
    QxServicesScope scope(services);
    ASSERT_TRUE(VM_Dev_USBRegister());
    ASSERT_TRUE(VM_StreamRegister());
    auto readThrough = [&](const Var& usb) {
        WmlsValue stream;
        Call(kDevUrl, "createStream", {usb.v}, &stream);
        ASSERT_EQ(stream.type, WMLS_EXTERNAL);
        uint8_t buffer[4];
        QxStreamRead(VM_StreamOf(&stream), buffer, 4);
        wiValueRelease(&stream, false);
    };
    Var plain, config, configured;
    Create(plain, kDevUsbUrl, {Empty()});
    readThrough(plain);
    EXPECT_EQ(gFirst, 100u);
    EXPECT_EQ(gInter, 100u);
    Config(config, "{middle:dword}", {{"middle", 20}});
    Create(configured, kDevUsbUrl, {config.v});
    readThrough(configured);
    EXPECT_EQ(gFirst, 0u);
    EXPECT_EQ(gInter, 20u);
}

// Over two overlapping areas a touch gives the tag of the one registered last.
TEST_F(DevLinksTest, TouchOverlappingAreas) {
    ASSERT_TRUE(VM_Dev_TouchRegister());
    const int32_t first = Number(kDevTouchUrl, "add", {Int(0), Int(0), Int(100), Int(100), Int(65), Int(0)});
    const int32_t second = Number(kDevTouchUrl, "add", {Int(50), Int(50), Int(100), Int(100), Int(66), Int(0)});
    EXPECT_EQ(second, first + 1);
    displayModel().setTouched(60, 60);
    EXPECT_EQ(Number(kDevTouchUrl, "wait", {Int(0)}), 66);
    displayModel().setTouched(10, 10);
    EXPECT_EQ(Number(kDevTouchUrl, "wait", {Int(0)}), 65);
    displayModel().setTouched(200, 200);
    EXPECT_EQ(Number(kDevTouchUrl, "wait", {Int(0)}), -1);
    ClipscrClear();
}

}  // namespace
