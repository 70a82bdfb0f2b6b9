// Structures: definition texts, fields and the definition list.
#include "libs/typed/ws_struct.h"

#include <cstring>
#include <string_view>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "libs/typed/lib_type.h"
#include "vm/interpreter.h"
#include "vm/module.h"

namespace {

struct WsDefinition {
    TLongString* name;
    TLongString* text;
    WsDefinition* next;
};

// Named definitions, newest first.
WsDefinition* gDefinitions = nullptr;

// Gives a view over the string's bytes using its stored length; a null string, or one with no data
// buffer, gives an empty view, so such a name can only match an empty name.
std::string_view textOf(const TLongString* s) {
    if (!s || !s->data) return {};
    return {reinterpret_cast<const char*>(s->data), s->len};
}

// Texts longer than 65535 bytes return null without setting an error; only a failed allocation
// sets the memory error. Callers treat any null as failure.
TLongString* newText(std::string_view s) {
    if (s.size() > 65535) return nullptr;
    TLongString* t = LongStringCreate(static_cast<uint16_t>(s.size()), 1);
    if (!t) {
        wiSetError(WI_E_MEMORY);
        return nullptr;
    }
    if (!s.empty()) std::memcpy(t->data, s.data(), s.size());
    return t;
}

// ---- the definition parser ----

class DefinitionParser {
public:
    DefinitionParser(const char* text, const char* name) : text_(text), name_(name ? name : "") {}
    ~DefinitionParser() { Wmls_DelToken(&tok_); }
    DefinitionParser(const DefinitionParser&) = delete;
    DefinitionParser& operator=(const DefinitionParser&) = delete;

    // The tokenizer is set on the text here; later next() calls pass null to keep reading the same
    // buffer. The outer definition's stored text runs from offset 0 to its closing brace.
    WS_Struct* parse() {
        tok_ = Wmls_NewToken();
        if (!tok_) return outOfMemory();
        if (!Wmls_GetTokenFromBuffer(text_, tok_)) return outOfMemory();
        if (!isPunct('{')) return syntax("a definition starts with \"{\"");
        // The top-level definition text starts at the start of the text.
        return body(0, 0);
    }

private:
    bool isPunct(char c) const { return tok_->type == WMLS_TOKEN_PUNCT && tok_->punct == static_cast<uint8_t>(c); }

    // A tokenizer failure is counted as missing memory. failedMemory_ makes the syntax() call that
    // follows report out of memory instead of a syntax error.
    bool next() {
        if (Wmls_GetTokenFromBuffer(nullptr, tok_)) return true;
        failedMemory_ = true;
        wiSetError(WI_E_MEMORY);
        return false;
    }

    WS_Struct* outOfMemory() {
        wiSetError(WI_E_MEMORY);
        WI_LOG(WI_TRACE_NATIVE, 0, "WS_CreateStruct(%s): out of memory", name_);
        return nullptr;
    }

    WS_Struct* syntax(const char* what) {
        if (failedMemory_) return outOfMemory();
        WI_LOG(WI_TRACE_NATIVE, 0, "WS_CreateStruct(%s): %s at %u in \"%s\"", name_, what, tok_->position, text_);
        (void)what;
        return nullptr;
    }

    // The current token is the "{" of a definition whose text starts at start.
    WS_Struct* body(uint32_t depth, uint32_t start) {
        // The top level has depth 0, so with kWsMaxNesting 32 the depths 0 to 31 are accepted and
        // a 33rd level of braces is refused.
        if (depth >= kWsMaxNesting) return syntax("structures nested too deep");
        WS_Struct* s = WS_NewStruct();
        if (!s) return outOfMemory();
        // On any failure the partly built structure is freed, together with every field already
        // appended to it and the nested structures those fields hold.
        WS_Struct* r = fields(s, depth, start);
        if (!r) WS_DelStruct(&s);
        return r;
    }

    // Reads fields until the closing brace. For "{a:word;}" it reads name a, then ':' and the kind
    // word, which resets a new value of that kind. It then reads ';' and '}' and stores text from
    // start through that brace.
    WS_Struct* fields(WS_Struct* s, uint32_t depth, uint32_t start) {
        if (!next()) return syntax("");
        for (;;) {
            if (tok_->type != WMLS_TOKEN_NAME) return syntax("field name expected");
            // The field is appended before its value is set, so that any later failure frees it
            // with the structure in body().
            WS_Field* field = WS_NewField(tok_->name, false);
            if (!field) return outOfMemory();
            WS_AddField(s, field);
            if (!next()) return syntax("");
            if (isPunct(':')) {
                if (!next()) return syntax("");
                if (tok_->type != WMLS_TOKEN_NAME) return syntax("kind name expected");
                uint32_t kind = WmlsLibTypeGetTypeByName(tok_->name);
                if (kind == QX_TYPE_NONE) return syntax("unknown kind name");
                if (!WS_SetField(field, kind, nullptr)) return outOfMemory();
            } else if (isPunct('{')) {
                // isStruct must be set before WS_SetField so that the nested structure goes
                // through the structure branch and not the kind branch.
                field->isStruct = 1;
                // The current token is the nested "{", so the nested definition text begins at its
                // own brace.
                WS_Struct* nested = body(depth + 1, tok_->position);
                // body() has already freed the nested structure. Returning null lets the outer
                // body() free s and its fields.
                if (!nested) return nullptr;
                if (!WS_SetField(field, 0, nested)) return outOfMemory();
            } else {
                return syntax("\":\" or \"{\" expected after a field name");
            }
            if (!next()) return syntax("");
            if (isPunct(';')) {
                if (!next()) return syntax("");
                // A ";" followed by anything other than "}" starts the next field. A "}" right
                // after ";" closes the definition.
                if (!isPunct('}')) continue;  // a ";" may close the last field
            }
            if (!isPunct('}')) return syntax("\";\" or \"}\" expected");
            // end is one past the brace, so the brace is included in the text: a brace at offset
            // 20 with start 0 gives a length of 21.
            uint32_t end = tok_->position + 1;
            if (end - start > 65535) return syntax("definition longer than 65535 bytes");
            s->definition = newText(std::string_view(text_ + start, end - start));
            if (!s->definition) return outOfMemory();
            return s;
        }
    }

    const char* text_;
    const char* name_;
    WmlsToken* tok_ = nullptr;
    bool failedMemory_ = false;
};

// Depth-first search by pointer identity through nested structure fields. WS_SetField uses it to
// refuse a structure that would end up owning the field it is stored in.
bool structContainsField(WS_Struct* s, const WS_Field* field) {
    for (WS_Field* f = s ? s->fields : nullptr; f; f = f->next) {
        if (f == field) return true;
        if (f->isStruct && structContainsField(WS_StructOf(&f->value), field)) return true;
    }
    return false;
}

// Stores a new external into a field: the field holds one reference.
void fieldTake(WS_Field* field, WmlsValue* fresh) {
    // The old value is released only after the new external is stored and its reference counted.
    // fresh is made invalid so that the caller's copy does not count as a second holder.
    WmlsValue old = field->value;
    field->value = *fresh;
    fresh->type = WMLS_INVALID;
    if (WmlsExternal* e = wiExternalRecord(&field->value)) ++e->refs;
    wiValueRelease(&old, true);
}

// Adds TypeSize for each simple field's typed value and recurses into nested fields; fields with
// no typed value add nothing. As soon as the running total passes 0xFFFF it returns 0x10000 to
// stop early, and WS_IOSize clamps that.
uint32_t ioSize(WS_Struct* s) {
    uint32_t total = 0;
    for (WS_Field* f = s ? s->fields : nullptr; f; f = f->next) {
        if (f->isStruct) total += ioSize(WS_StructOf(&f->value));
        else if (TVariant* t = WS_FieldTyped(f)) total += TypeSize(t->kind, t->value);
        if (total > 0xFFFFu) return 0x10000u;
    }
    return total;
}

// Linear search from the newest definition. prev receives the node before the match, or null when
// the match is the head, so that the caller can unlink it.
WsDefinition* findDefinition(const char* name, WsDefinition** prev) {
    *prev = nullptr;
    std::string_view n(name ? name : "");
    for (WsDefinition* d = gDefinitions; d; d = d->next) {
        if (textOf(d->name) == n) return d;
        *prev = d;
    }
    return nullptr;
}

// Field of this level with exactly this name.
WS_Field* fieldNamed(WS_Struct* s, std::string_view name) {
    for (WS_Field* f = s->fields; f; f = f->next)
        if (textOf(f->name) == name) return f;
    return nullptr;
}

void freeDefinition(WsDefinition* d) {
    TypeDestroy(QX_TYPE_LONGSTRING, &d->name);
    TypeDestroy(QX_TYPE_LONGSTRING, &d->text);
    QX_MemFree(&d);
}

}  // namespace

// ---- building and freeing ----

WS_Struct* WS_CreateStruct(const char* text, const char* name) {
    // The parser's destructor frees its token on every return path of parse().
    if (!text) return nullptr;
    DefinitionParser parser(text, name);
    return parser.parse();
}

WS_Struct* WS_NewStruct() {
    auto* s = QX_New<WS_Struct>();
    if (!s) wiSetError(WI_E_MEMORY);
    return s;
}

// The caller's pointer is cleared first. Each field is unlinked from the chain before WS_DelField,
// which expects an unlinked field.
void WS_DelStruct(WS_Struct** structure) {
    if (!structure || !*structure) return;
    WS_Struct* s = *structure;
    *structure = nullptr;
    while (WS_Field* f = s->fields) {
        s->fields = f->next;
        WS_DelField(&f);
    }
    TypeDestroy(QX_TYPE_LONGSTRING, &s->definition);
    QX_MemFree(&s);
}

void WS_DestroyStruct(void* object) {
    auto* s = static_cast<WS_Struct*>(object);
    WS_DelStruct(&s);
}

// The structure is taken over either way: it is wrapped on success and freed when the external
// cannot be made.
bool WS_StructToExternal(WS_Struct* structure, WmlsValue* out) {
    wiSetInvalid(out);
    if (!structure) return false;
    WmlsExternal* ext = wiCreateExternal(structure, WMLS_EXT_STRUCT, WS_DestroyStruct);
    if (!ext) {
        WS_DelStruct(&structure);
        return false;
    }
    wiSetExternal(out, ext);
    return true;
}

WS_Struct* WS_StructOf(const WmlsValue* v) {
    WmlsExternal* e = wiExternalOf(v);
    return e && e->kind == WMLS_EXT_STRUCT ? static_cast<WS_Struct*>(e->object) : nullptr;
}

// The value stays invalid until WS_SetField. If copying the name fails (no memory, or longer than
// 65535 bytes), the field is freed and null is returned.
WS_Field* WS_NewField(const char* name, bool isStruct) {
    auto* f = QX_New<WS_Field>();
    if (!f) {
        wiSetError(WI_E_MEMORY);
        return nullptr;
    }
    f->isStruct = isStruct ? 1 : 0;
    f->value.type = WMLS_INVALID;
    f->name = newText(name ? name : "");
    if (!f->name) {
        QX_MemFree(&f);
        return nullptr;
    }
    return f;
}

// kind is ignored for nested fields. For simple fields a typed value of the same kind is reused;
// otherwise a new one replaces the old. A null value resets it, and assigning a value to itself is
// skipped.
bool WS_SetField(WS_Field* field, uint32_t kind, void* value) {
    if (!field) return false;
    WmlsValue fresh{};
    fresh.type = WMLS_INVALID;
    if (field->isStruct) {
        auto* s = static_cast<WS_Struct*>(value);
        // A refused structure is neither wrapped nor freed, so the caller still owns it.
        if (!s || structContainsField(s, field)) return false;
        if (!WS_StructToExternal(s, &fresh)) return false;
        fieldTake(field, &fresh);
        return true;
    }
    if (kind == QX_TYPE_NONE || kind >= QX_TYPE_COUNT) return false;
    TVariant* typed = WS_FieldTyped(field);
    if (!typed || typed->kind != kind) {
        if (!WmlsLibTypeNewValue(kind, &fresh)) return false;
        fieldTake(field, &fresh);
        typed = WS_FieldTyped(field);
    }
    if (!value) return WmlsLibTypeReset(typed);
    if (value != typed->value) TypeAssign(kind, typed->value, value);
    return true;
}

// Walks to the end of the chain to keep definition order, so each append costs one pass over the
// fields.
bool WS_AddField(WS_Struct* structure, WS_Field* field) {
    if (!structure || !field) return false;
    field->next = nullptr;
    WS_Field** slot = &structure->fields;
    while (*slot) slot = &(*slot)->next;
    *slot = field;
    return true;
}

void WS_DelField(WS_Field** field) {
    if (!field || !*field) return;
    WS_Field* f = *field;
    *field = nullptr;
    wiValueRelease(&f->value, true);
    TypeDestroy(QX_TYPE_LONGSTRING, &f->name);
    QX_MemFree(&f);
}

// ---- fields ----

WS_Field* WS_GetSimpleFieldByName(WS_Struct* structure, const char* name) {
    if (!structure || !name) return nullptr;
    return fieldNamed(structure, name);
}

// Resolves a path one dot-separated segment at a time. For "amount.value", "amount" must be a
// nested field; its structure is then searched for "value". Empty segments, as in "a..b", ".a" or
// "a.", give null.
WS_Field* WS_GetFieldByName(WS_Struct* structure, const char* path) {
    if (!structure || !path) return nullptr;
    std::string_view rest(path);
    WS_Struct* s = structure;
    for (;;) {
        size_t dot = rest.find('.');
        std::string_view name = rest.substr(0, dot);
        if (name.empty()) return nullptr;
        WS_Field* found = fieldNamed(s, name);
        if (!found || dot == std::string_view::npos) return found;
        if (!found->isStruct) return nullptr;  // a path cannot go through a simple field
        s = WS_StructOf(&found->value);
        if (!s) return nullptr;
        rest = rest.substr(dot + 1);
    }
}

// A missing or nested field has no typed value, so it gives null before any conversion is tried.
WS_Field* WS_SetFieldByName(WS_Struct* structure, const char* path, const WmlsValue* value) {
    WS_Field* f = WS_GetFieldByName(structure, path);
    TVariant* typed = WS_FieldTyped(f);
    if (!typed || !value) return nullptr;
    return WmlsLibTypeSet(typed, value) ? f : nullptr;
}

TVariant* WS_FieldTyped(const WS_Field* field) {
    return field && !field->isStruct ? GetAsQxType(&field->value) : nullptr;
}

// ioSize reports 0x10000 on overflow, which is clamped here to the largest value a uint16_t can
// hold.
uint16_t WS_IOSize(WS_Struct* structure) {
    uint32_t n = ioSize(structure);
    return n > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(n);
}

// ---- the definition list ----

bool WS_AddDefinition(const char* text, const char* name) {
    // Null or empty names and names already present are refused. The text is copied only after the
    // name copy succeeds, and the new definition goes to the head of the list.
    if (!text || !name || !*name) return false;
    WsDefinition* prev;
    if (findDefinition(name, &prev)) return false;
    auto* d = QX_New<WsDefinition>();
    if (!d) {
        wiSetError(WI_E_MEMORY);
        return false;
    }
    d->name = newText(name);
    d->text = d->name ? newText(text) : nullptr;
    if (!d->text) {
        freeDefinition(d);
        return false;
    }
    d->next = gDefinitions;
    gDefinitions = d;
    return true;
}

const char* WS_GetDefinitionByName(const char* name) {
    WsDefinition* prev;
    WsDefinition* d = findDefinition(name, &prev);
    if (!d) return nullptr;
    // Returns the stored text itself, which stays valid until the definition is removed or the
    // list is freed. A text with no data buffer gives a static empty string.
    return d->text->data ? reinterpret_cast<const char*>(d->text->data) : "";
}

// Unlinks through prev, or moves the head when the match is the first node.
bool WS_RemoveDefinitionByname(const char* name) {
    WsDefinition* prev;
    WsDefinition* d = findDefinition(name, &prev);
    if (!d) return false;
    (prev ? prev->next : gDefinitions) = d->next;
    freeDefinition(d);
    return true;
}

// Each node is unlinked from the head before it is freed, so the list is left empty.
void WS_FreeDefinitions() {
    while (WsDefinition* d = gDefinitions) {
        gDefinitions = d->next;
        freeDefinition(d);
    }
}

void WS_ForgetDefinitions() { gDefinitions = nullptr; }
