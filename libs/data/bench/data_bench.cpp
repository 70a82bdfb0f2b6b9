// The JSON and XML modules against the C libraries under them, on a 100 KB
// JSON host response and a 100 KB XML parameter file:
//   JSON parse      decode native (a document in the arena, then released)  vs  cJSON_Parse + cJSON_Delete
//   JSON serialise  encode native (a script string, then released)          vs  cJSON_Print + cJSON_free
//   XML parse       parse native (the element tree, then released)          vs  expat with handlers that count
//   XML serialise   toString native                                         (expat writes nothing: no peer)
// The natives are called with argument and result cells, as the interpreter
// calls them; cJSON alone runs with its own hooks on the host heap.
//   data_bench write DIR   writes json_response.json and params.xml into DIR
//   data_bench run DIR [RUNS]   prints "name milliseconds" lines: medians of
//                               RUNS runs (default 5), in CPU ms per document
//   data_bench count DIR OPERATION [TIMES]   runs one operation TIMES times
//                               (default 10) inside benchMeasured, for callgrind
#include <cjson/cJSON.h>
#include <expat.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/qx_mem.h"
#include "libs/data/json_module.h"
#include "libs/data/xml_module.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

constexpr size_t kDocumentSize = 100 * 1000;
constexpr int kPerRun = 20;  // documents per timed run

// ---- the documents ----

std::string jsonResponse() {
    std::string text = "{\"status\":\"APPROVED\",\"terminal\":\"QX000123\",\"batch\":42,\"transactions\":[";
    uint32_t x = 2024;
    for (int i = 0; text.size() < kDocumentSize - 600; ++i) {
        x = x * 1103515245u + 12345u;
        char t[700];
        std::snprintf(t, sizeof t,
                      "%s{\"nsu\":%d,\"amount\":%u.%02u,\"currency\":\"BRL\",\"card\":\"411111******%04u\","
                      "\"brand\":\"VISA\",\"approved\":%s,\"authCode\":\"A%05u\",\"installments\":%u,"
                      "\"timestamp\":\"2026-12-13T10:%02u:%02uZ\",\"merchant\":{\"id\":\"%06u\",\"name\":\"LOJA %u\","
                      "\"city\":\"S\\u00e3o Paulo\"},\"items\":[{\"sku\":\"ABC-%u\",\"qty\":%u,\"price\":%u.95},"
                      "{\"sku\":\"XYZ-%u\",\"qty\":1,\"price\":%u}]}",
                      i ? "," : "", 100000 + i, (x >> 8) % 5000, x % 100, (x >> 4) % 10000, x % 7 ? "true" : "false",
                      (x >> 3) % 100000, 1 + x % 12, (x >> 5) % 60, (x >> 7) % 60, (x >> 9) % 1000000,
                      (x >> 11) % 100, (x >> 2) % 1000, 1 + x % 5, (x >> 6) % 100, (x >> 10) % 1000, (x >> 12) % 500);
        text += t;
    }
    return text + "]}";
}

std::string xmlParameters() {
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<parameters version=\"7\">\n";
    uint32_t x = 77;
    for (int s = 0; text.size() < kDocumentSize - 800; ++s) {
        text += "  <section name=\"group" + std::to_string(s) + "\">\n";
        for (int p = 0; p < 12; ++p) {
            x = x * 1103515245u + 12345u;
            char line[200];
            std::snprintf(line, sizeof line,
                          "    <param key=\"k%d_%d\" type=\"%s\" changed=\"2026-12-%02u\">value %u &amp; more</param>\n",
                          s, p, x % 3 ? "string" : "int", 1 + x % 28, (x >> 8) % 100000);
            text += line;
        }
        text += "    <note>Configura\xE7\xE3o do terminal, se\xE7\xE3o " + std::to_string(s) + "</note>\n  </section>\n";
    }
    return text + "</parameters>\n";
}

// ---- timing ----

// CPU time of this thread: the machine may be shared, and a wall clock
// would count the time other processes take.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double medianMs(int runs, const std::function<bool()>& document) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const double t0 = cpuMs();
        for (int i = 0; i < kPerRun; ++i) {
            if (!document()) {
                std::fprintf(stderr, "data_bench: a run failed\n");
                std::exit(1);
            }
        }
        ms.push_back((cpuMs() - t0) / kPerRun);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// ---- natives ----

WmlsNativeFn nativeOf(const char* url, const char* name) {
    if (WmlsNativeEntry* e = wmlsFindNative(url, name)) return e->fn;
    std::fprintf(stderr, "data_bench: no native %s\n", name);
    std::exit(1);
}

// Calls a native of one argument; the result is released at once (the
// document, string or tree it made goes back to the arena). True when the
// result had the tag wanted.
bool callOnce(WmlsNativeFn fn, const WmlsValue* argument, uint8_t wanted) {
    WmlsValue arg;
    wiValueCopy(&arg, argument);
    WmlsValue result{};
    wiSetEmptyString(&result);
    fn(&arg, &result);
    const bool ok = result.type == wanted;
    wiValueRelease(&result, false);
    wiValueRelease(&arg, false);
    return ok;
}

// A native's result kept as a script variable would keep it.
WmlsValue keep(WmlsNativeFn fn, const WmlsValue* argument) {
    WmlsValue arg;
    wiValueCopy(&arg, argument);
    WmlsValue result{};
    wiSetEmptyString(&result);
    fn(&arg, &result);
    wiValueRelease(&arg, false);
    if (WmlsExternal* e = wiExternalOf(&result)) ++e->refs;
    return result;
}

// ---- expat alone ----

struct Counts {
    long elements = 0, attributes = 0, bytes = 0;
};

void XMLCALL countStart(void* data, const XML_Char*, const XML_Char** attributes) {
    auto* c = static_cast<Counts*>(data);
    ++c->elements;
    for (const XML_Char** a = attributes; *a; a += 2) ++c->attributes;
}
void XMLCALL countEnd(void*, const XML_Char*) {}
void XMLCALL countText(void* data, const XML_Char*, int length) { static_cast<Counts*>(data)->bytes += length; }

bool expatParse(const std::string& text) {
    XML_Parser p = XML_ParserCreate("ISO-8859-1");
    Counts counts;
    XML_SetUserData(p, &counts);
    XML_SetElementHandler(p, countStart, countEnd);
    XML_SetCharacterDataHandler(p, countText);
    const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok && counts.elements > 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The documents and what each operation works on: the library side with
// cJSON's own allocator, the module side with the VM and the module's hooks
// (the two cannot be set up at once).
class Bench {
public:
    Bench(std::string json, std::string xml) : json_(std::move(json)), xml_(std::move(xml)) {}

    void startLibrary() {
        cJSON_InitHooks(nullptr);
        parsed_ = cJSON_Parse(json_.c_str());
    }
    void stopLibrary() { cJSON_Delete(std::exchange(parsed_, nullptr)); }

    bool startModules() {
        VM_JSON_InstallHooks();
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        if (!VM_Init() || !VM_JSON_Register() || !VM_XML_Register()) return false;
        const char* jsonUrl = "package://libs#json/json.wmlsc";
        const char* xmlUrl = "package://libs#xml/xml.wmlsc";
        decode_ = nativeOf(jsonUrl, "decode");
        encode_ = nativeOf(jsonUrl, "encode");
        parse_ = nativeOf(xmlUrl, "parse");
        toString_ = nativeOf(xmlUrl, "toString");
        if (!wiSetString(&jsonText_, json_) || !wiSetString(&xmlText_, xml_)) return false;
        document_ = keep(decode_, &jsonText_);
        root_ = keep(parse_, &xmlText_);
        return document_.type == WMLS_EXTERNAL && root_.type == WMLS_EXTERNAL;
    }
    void stopModules() {
        wiValueRelease(&document_, true);
        wiValueRelease(&root_, true);
        wiValueRelease(&jsonText_, false);
        wiValueRelease(&xmlText_, false);
        VM_Term();
    }

    size_t jsonBytes() const { return json_.size(); }
    size_t xmlBytes() const { return xml_.size(); }

    // One document parsed or written by each side.
    bool cjsonParse() {
        cJSON* d = cJSON_Parse(json_.c_str());
        cJSON_Delete(d);
        return d != nullptr;
    }
    bool cjsonPrint() {
        char* text = cJSON_Print(parsed_);
        cJSON_free(text);
        return text != nullptr;
    }
    bool expat() { return expatParse(xml_); }
    bool moduleDecode() { return callOnce(decode_, &jsonText_, WMLS_EXTERNAL); }
    bool moduleEncode() { return callOnce(encode_, &document_, WMLS_STRING); }
    bool moduleParse() { return callOnce(parse_, &xmlText_, WMLS_EXTERNAL); }
    bool moduleToString() { return callOnce(toString_, &root_, WMLS_STRING); }

private:
    std::string json_, xml_;
    cJSON* parsed_ = nullptr;
    WmlsNativeFn decode_ = nullptr, encode_ = nullptr, parse_ = nullptr, toString_ = nullptr;
    WmlsValue jsonText_{WMLS_INVALID, {}, {}}, xmlText_{WMLS_INVALID, {}, {}};
    WmlsValue document_{WMLS_INVALID, {}, {}}, root_{WMLS_INVALID, {}, {}};
};

struct Operation {
    const char* name;
    bool library;  // runs on the library side
    bool (Bench::*once)();
};

constexpr Operation kOperations[] = {
    {"json_parse_library", true, &Bench::cjsonParse},
    {"json_write_library", true, &Bench::cjsonPrint},
    {"xml_parse_library", true, &Bench::expat},
    {"json_parse_module", false, &Bench::moduleDecode},
    {"json_write_module", false, &Bench::moduleEncode},
    {"xml_parse_module", false, &Bench::moduleParse},
    {"xml_write_module", false, &Bench::moduleToString},
};

bool readDocuments(const std::string& dir, std::string* json, std::string* xml) {
    *json = readFile(dir + "/json_response.json");
    *xml = readFile(dir + "/params.xml");
    if (!json->empty() && !xml->empty()) return true;
    std::fprintf(stderr, "data_bench: write the documents first (data_bench write %s)\n", dir.c_str());
    return false;
}

int run(const std::string& dir, int runs) {
    std::string json, xml;
    if (!readDocuments(dir, &json, &xml)) return 1;
    Bench bench(json, xml);
    std::printf("json_bytes %zu\nxml_bytes %zu\n", bench.jsonBytes(), bench.xmlBytes());
    for (bool library : {true, false}) {
        if (library) bench.startLibrary();
        else if (!bench.startModules()) return 1;
        for (const Operation& op : kOperations)
            if (op.library == library)
                std::printf("%s %.3f\n", op.name, medianMs(runs, [&] { return (bench.*op.once)(); }));
        if (library) bench.stopLibrary();
        else bench.stopModules();
    }
    return 0;
}

// The loop whose instructions the count mode has callgrind collect
// (valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*benchMeasured*').
__attribute__((noinline)) bool benchMeasured(Bench& bench, const Operation& op, int times) {
    bool ok = true;
    for (int i = 0; i < times; ++i) ok = (bench.*op.once)() && ok;
    return ok;
}

int count(const std::string& dir, const std::string& name, int times) {
    std::string json, xml;
    if (!readDocuments(dir, &json, &xml)) return 1;
    Bench bench(json, xml);
    for (const Operation& op : kOperations) {
        if (name != op.name) continue;
        if (op.library) bench.startLibrary();
        else if (!bench.startModules()) return 1;
        const bool ok = benchMeasured(bench, op, times);
        if (op.library) bench.stopLibrary();
        else bench.stopModules();
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "data_bench: no operation %s\n", name.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    const bool known = (mode == "write" && argc == 3) || (mode == "run" && (argc == 3 || argc == 4)) ||
                       (mode == "count" && (argc == 4 || argc == 5));
    if (mode == "--help" || !known) {
        std::fputs("usage: data_bench write DIR | data_bench run DIR [RUNS] | data_bench count DIR OPERATION [TIMES]\n"
                   "Times the JSON and XML modules against cJSON and expat on a 100 KB document each.\n",
                   mode == "--help" ? stdout : stderr);
        return mode == "--help" ? 0 : 2;
    }
    const std::string dir = argv[2];
    if (mode == "write") {
        writeFile(dir + "/json_response.json", jsonResponse());
        writeFile(dir + "/params.xml", xmlParameters());
        return 0;
    }
    if (mode == "count") return count(dir, argv[3], argc == 5 ? std::max(1, std::atoi(argv[4])) : 10);
    const int runs = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 5;
    return run(dir, runs);
}
