// The XML document model's walks on a chain of 100,000 nested elements, run
// on a thread with a 256 KiB stack: copying, writing, looking up and freeing
// must not recurse (a recursive walk would need megabytes of stack). The
// parser's nesting limit, on the same small stack, and the arena blocks
// given back.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "libs/data/xml_tree.h"

namespace {

constexpr size_t kSmallStack = 256 * 1024;
constexpr int kDepth = 100000;

void* runTask(void* task) {
    (*static_cast<std::function<void()>*>(task))();
    return nullptr;
}

// Runs the task on a new thread with a stack of `bytes` and waits for it.
void onSmallStack(size_t bytes, std::function<void()> task) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, runTask, &task), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

std::string nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<e>";
        close += "</e>";
    }
    return open + close;
}

class XmlTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        live_ = vDinamica;
    }
    void TearDown() override { EXPECT_EQ(vDinamica, live_) << "arena blocks left behind"; }
    uint32_t live_ = 0;
};

// A chain root > e > e > ... > leaf, built without recursion.
XmlElement* chain(int depth) {
    XmlElement* root = XmlCreate("e");
    XmlElement* last = root;
    for (int i = 1; root && i < depth; ++i) {
        XmlElement* next = XmlCreate(i + 1 == depth ? "leaf" : "e");
        if (!next) {
            XmlDestroy(root);
            return nullptr;
        }
        XmlAppendElement(last, next);
        last = next;
    }
    if (last) XmlAppendText(last, "x<y");
    return root;
}

TEST_F(XmlTreeTest, DeepChainIsCopiedWrittenSearchedAndFreedOnASmallStack) {
    size_t size = 0, copySize = 0;
    std::string written;
    bool leafFound = false, pathFound = false, missing = true;
    onSmallStack(kSmallStack, [&] {
        XmlElement* root = chain(kDepth);
        if (!root) return;
        size = XmlSerializedSize(root);
        written.resize(size);
        XmlSerialize(root, written.data());
        const XmlElement* leaf = XmlFind(root, "leaf");
        leafFound = leaf && XmlTextLength(leaf) == 3;
        pathFound = XmlFind(root, "e/e/e/e") != nullptr;
        missing = XmlFind(root, "absent") == nullptr;
        XmlElement* copy = XmlCopy(root);
        if (copy) copySize = XmlSerializedSize(copy);
        XmlDestroy(copy);
        XmlDestroy(root);
    });
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // Every element but the leaf writes <e></e>; the leaf <leaf>x&lt;y</leaf>.
    const size_t expected = header.size() + (kDepth - 1) * 7 + 13 + 6;
    EXPECT_EQ(size, expected);
    EXPECT_EQ(copySize, expected);
    std::string document = header;
    for (int i = 1; i < kDepth; ++i) document += "<e>";
    document += "<leaf>x&lt;y</leaf>";
    for (int i = 1; i < kDepth; ++i) document += "</e>";
    EXPECT_TRUE(written == document) << "the chain as written";
    EXPECT_TRUE(leafFound);
    EXPECT_TRUE(pathFound);
    EXPECT_TRUE(missing);
}

TEST_F(XmlTreeTest, ParserStopsAtTheNestingLimit) {
    XmlParsed deepest{}, tooDeep{};
    onSmallStack(kSmallStack, [&] {
        deepest = XmlParse(nested(kXmlMaxDepth));
        tooDeep = XmlParse(nested(kXmlMaxDepth + 1));
    });
    ASSERT_NE(deepest.root, nullptr);
    EXPECT_EQ(deepest.error, XmlParseError::None);
    EXPECT_EQ(XmlSerializedSize(deepest.root), 38u + 7u * kXmlMaxDepth);
    XmlDestroy(deepest.root);
    EXPECT_EQ(tooDeep.root, nullptr);
    EXPECT_EQ(tooDeep.error, XmlParseError::TooDeep);
}

// A parse that fails half way frees what it built; so does one that runs
// out of arena.
TEST_F(XmlTreeTest, FailedParsesLeaveNothingBehind) {
    XmlParsed broken = XmlParse("<a><b x=\"1\">text</b><c>");
    EXPECT_EQ(broken.root, nullptr);
    EXPECT_EQ(broken.error, XmlParseError::Syntax);

    std::string big = "<r>";
    for (int i = 0; i < 2000; ++i) big += "<item n=\"" + std::to_string(i) + "\">some text</item>";
    big += "</r>";
    // Leave about 64 KiB of arena: enough to start, not to finish.
    std::vector<void*> hog;
    for (size_t block = gHeapSize; block >= 64 * 1024; block /= 2) {
        void* p = nullptr;
        while (QX_MemMAlloc(&p, block)) hog.push_back(p);
    }
    XmlParsed starved = XmlParse(big);
    for (void*& p : hog) QX_MemFree(&p);
    EXPECT_EQ(starved.root, nullptr);
    EXPECT_EQ(starved.error, XmlParseError::NoMemory);

    XmlParsed fed = XmlParse(big);
    ASSERT_NE(fed.root, nullptr);
    EXPECT_EQ(XmlCountElements(fed.root), 2000u);
    XmlDestroy(fed.root);
}

}  // namespace
