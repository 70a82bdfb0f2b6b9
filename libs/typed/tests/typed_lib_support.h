// Fixtures for the tests of structures, script lists and the Type library: a
// fresh arena and VM per test, and cells that release what they hold.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "libs/typed/lib_type.h"
#include "typed/typed_value.h"
#include "libs/typed/ws_list.h"
#include "libs/typed/ws_struct.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/value.h"

// Every test must give back every arena block it took. The interpreter
// converts typed values through the typed libraries' services.
class TypedLibTest : public ::testing::Test {
protected:
    static QxServices typedServices() {
        QxServices services{};
        WmlsLibTypedServices(&services);
        return services;
    }
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(WmlsLibTypedBind());
        ASSERT_TRUE(VM_Init());
        live_ = vDinamica;
    }
    void TearDown() override {
        EXPECT_EQ(vDinamica, live_) << "arena blocks leaked by the test";
        WS_FreeDefinitions();
        VM_Term();
    }

    // Takes every arena byte but `room` (0: none); Release gives them back.
    void Exhaust(size_t room) {
        void* reserve = nullptr;
        if (room) {
            ASSERT_TRUE(QX_MemMAlloc(&reserve, room));
        }
        for (size_t size = gHeapSize; size >= 8; size /= 2) {
            void* p = nullptr;
            while (QX_MemMAlloc(&p, size)) hog_.push_back(p);
        }
        if (reserve) QX_MemFree(&reserve);
    }
    void Release() {
        for (void*& p : hog_) QX_MemFree(&p);
        hog_.clear();
    }

    QxServicesScope services_{typedServices()};
    uint32_t live_ = 0;
    std::vector<void*> hog_;
};

// A temporary cell (an external it holds is released with it).
struct Cell {
    WmlsValue v;
    Cell() {
        v.type = WMLS_INVALID;
        v.off = 0;
    }
    explicit Cell(int32_t i) : Cell() { wiSetInteger(&v, i); }
    explicit Cell(const char* s) : Cell() { wiSetCString(&v, s); }
    static Cell Bool(bool b) {
        Cell c;
        wiSetBoolean(&c.v, b);
        return c;
    }
    Cell(Cell&& o) noexcept : v(o.v) { o.v.type = WMLS_INVALID; }
    Cell& operator=(Cell&& o) noexcept {
        if (std::addressof(o) != this) {
            wiValueRelease(&v, false);
            v = o.v;
            o.v.type = WMLS_INVALID;
        }
        return *this;
    }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    ~Cell() { wiValueRelease(&v, false); }
    WmlsValue* operator&() { return &v; }
    WmlsExternal* ext() const { return wiExternalOf(&v); }
};

// A holder cell like a script variable: its external counts it in refs.
struct Var {
    WmlsValue v;
    Var() {
        v.type = WMLS_INVALID;
        v.off = 0;
    }
    explicit Var(const WmlsValue* from) : Var() { set(from); }
    void set(const WmlsValue* from) {
        wiValueRelease(&v, true);
        wiValueCopy(&v, from);
        if (WmlsExternal* e = wiExternalOf(&v)) ++e->refs;
    }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { wiValueRelease(&v, true); }
    WmlsValue* operator&() { return &v; }
    WmlsExternal* ext() const { return wiExternalOf(&v); }
};

inline std::string TextOfCell(const WmlsValue* v) {
    switch (v->type) {
        case WMLS_STRING: return std::string(wiStrView(v));
        case WMLS_INTEGER: return "int:" + std::to_string(v->i);
        case WMLS_BOOLEAN: return v->i ? "bool:true" : "bool:false";
        case WMLS_INVALID: return "invalid";
        case WMLS_EXTERNAL: return "external:" + std::to_string(wiExternalOf(v)->kind);
        default: return "tag:" + std::to_string(v->type);
    }
}

// Text form of a typed-value cell, or "invalid".
inline std::string TypedText(const WmlsValue* v) {
    Cell out;
    if (!WmlsLibTypeToString(GetAsQxType(v), &out)) return "invalid";
    return std::string(wiStrView(&out.v));
}

// Calls a library native with copies of the given cells (as CALL_LIB would).
// The given cells are held like script variables during the call, so that a
// temporary external passed in survives the release of the copies.
template <typename... Cells>
Cell CallNative(WmlsNativeFn fn, Cells*... cells) {
    WmlsValue* all[] = {cells..., nullptr};
    for (WmlsValue* c : all)
        if (WmlsExternal* e = c ? wiExternalOf(c) : nullptr) ++e->refs;
    Cell result;
    utilCallBuiltInMethod(fn, &result.v, static_cast<int>(sizeof...(cells)), static_cast<WmlsValue*>(cells)...);
    for (WmlsValue* c : all)
        if (WmlsExternal* e = c ? wiExternalOf(c) : nullptr) --e->refs;
    return result;
}
