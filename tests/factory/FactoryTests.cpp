// The built module as a VST3 host first meets it: its exports and its factory, read through the
// SDK's own interfaces after dlopen, with no framework code in this process.
#include "pluginterfaces/base/funknown.cpp"
#include "pluginterfaces/base/coreiids.cpp"
#include "pluginterfaces/base/ipluginbase.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
constexpr auto modulePath = TARSIVER_VST3_BUNDLE "/Contents/x86_64-linux/Tarsiver.so";

// Packs the first character into the highest byte, so "Manu" becomes 0x4D616E75. The cast through
// uint8 stops a negative char from spreading its sign over the upper bytes. The parameter of five
// chars takes four-letter literals with their terminator.
constexpr uint32 fourCC (const char (&code)[5])
{
    return ((uint32) (uint8) code[0] << 24) | ((uint32) (uint8) code[1] << 16) | ((uint32) (uint8) code[2] << 8)
           | (uint32) (uint8) code[3];
}

// The four 32-bit words of a class ID, each stored big-endian in the 16 bytes.
std::string words (const TUID cid)
{
    char text[40];
    uint32 w[4];

    for (int i = 0; i < 4; ++i)
        w[i] = fourCC ({ cid[4 * i], cid[4 * i + 1], cid[4 * i + 2], cid[4 * i + 3], 0 });

    std::snprintf (text, sizeof (text), "%08X %08X %08X %08X", w[0], w[1], w[2], w[3]);
    return text;
}

// Reads up to the zero unit, so the text must be terminated. A unit of 128 or more turns into '?',
// which makes a comparison with plain ASCII text fail instead of passing unseen.
std::string fromUtf16 (const char16* text)
{
    std::string result;

    for (; *text != 0; ++text)
        result += *text < 128 ? (char) *text : '?';

    return result;
}

// A successful query hands the caller a reference of its own, which must be given back with
// release(). The void pointer already points at the interface asked for, so static_cast is enough.
template <typename Interface>
Interface* query (FUnknown* object)
{
    void* result = nullptr;

    if (object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;

    return static_cast<Interface*> (result);
}

// The module is loaded and its factory fetched once for the suite, and the tests share both. A
// test must therefore give back each reference it takes, since another test checks the exact
// count.
class Factory : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves undefined symbols at once, so one that cannot be found fails here and
        // not in the middle of a test.
        module = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();

        // ModuleEntry has to run before the factory is asked for. If the export is absent, this
        // step is skipped and the export test reports it.
        if (auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry")))
            ASSERT_TRUE (entry (module));

        auto* getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (dlsym (module, "GetPluginFactory"));
        ASSERT_NE (getFactory, nullptr);
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    static void TearDownTestSuite()
    {
        // The fixture's own reference goes before ModuleExit, while the module is still
        // initialised.
        if (factory != nullptr)
            factory->release();

        if (auto* exit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit")))
            EXPECT_TRUE (exit());

        factory = nullptr;
    }

    static inline void* module = nullptr;
    static inline IPluginFactory* factory = nullptr;
};
} // namespace

TEST_F (Factory, ExportsTheLinuxEntryPoints)
{
    EXPECT_NE (dlsym (module, "ModuleEntry"), nullptr);
    EXPECT_NE (dlsym (module, "ModuleExit"), nullptr);
    EXPECT_NE (dlsym (module, "GetPluginFactory"), nullptr);
    // The Windows entry points do not exist in a Linux module.
    EXPECT_EQ (dlsym (module, "InitDll"), nullptr);
}

// The module carries its own FFTW, with every symbol kept local: another plug-in's FFTW in the
// same host never binds to it, nor it to that one.
TEST_F (Factory, ExportsNothingOfItsFftw)
{
    // dlsym on a handle also searches the libraries the module depends on, so a module linked to a
    // shared FFTW would fail here as well.
    for (const auto* name :
         { "fftwf_plan_dft_1d", "fftwf_execute_dft", "fftwf_destroy_plan", "fftwf_malloc", "fftwf_cleanup" })
        EXPECT_EQ (dlsym (module, name), nullptr) << name;
}

TEST_F (Factory, EveryCallReturnsTheSameCountedFactory)
{
    auto* getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (dlsym (module, "GetPluginFactory"));
    auto* second = getFactory();
    EXPECT_EQ (second, factory);
    // The fixture holds one reference and the second call adds another, so addRef gives 3; the two
    // releases bring the count back to the fixture's 1.
    EXPECT_EQ (second->addRef(), 3u);
    EXPECT_EQ (second->release(), 2u);
    EXPECT_EQ (second->release(), 1u);
}

TEST_F (Factory, VendorInfo)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Brenvoll");
    EXPECT_STREQ (info.url, "https://brenvoll.example");
    EXPECT_STREQ (info.email, "support@brenvoll.example");
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

TEST_F (Factory, ComponentAndControllerClasses)
{
    struct Expected
    {
        const char* category;
        const char* cid;
    };

    // The framework's scheme: two fixed words, then the manufacturer and plug-in codes.
    const Expected expected[] = {
        { "Audio Module Class", "ABCDEF01 9182FAEB 4D616E75 57713564" },
        { "Component Controller Class", "ABCDEF01 1234ABCD 4D616E75 57713564" },
    };

    static_assert (fourCC ("Manu") == 0x4D616E75 && fourCC ("Wq5d") == 0x57713564);

    // Debian's framework registers no "Plugin Compatibility Class".
    ASSERT_EQ (factory->countClasses(), 2);

    auto* factory2 = query<IPluginFactory2> (factory);
    auto* factory3 = query<IPluginFactory3> (factory);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    // The table follows the factory's order: index 0 is the component, index 1 the controller.
    for (int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (expected[i].category);

        PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (i, &info), kResultOk);
        EXPECT_EQ (words (info.cid), expected[i].cid);
        EXPECT_STREQ (info.category, expected[i].category);
        EXPECT_STREQ (info.name, "Tarsiver");
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);

        PClassInfo2 info2;
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        // An ID is 16 raw bytes without a terminator, so it is compared by length.
        EXPECT_EQ (std::memcmp (info2.cid, info.cid, sizeof (TUID)), 0);
        EXPECT_STREQ (info2.category, expected[i].category);
        EXPECT_STREQ (info2.name, "Tarsiver");
        EXPECT_STREQ (info2.subCategories, "Fx|Analyzer");
        EXPECT_STREQ (info2.vendor, "Brenvoll");
        EXPECT_STREQ (info2.version, "1.0.1");
        EXPECT_STREQ (info2.sdkVersion, "VST 3.7.2"); // the SDK bundled with Debian's framework
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_EQ (info2.cardinality, PClassInfo::kManyInstances);

        PClassInfoW infoW;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk);
        EXPECT_EQ (std::memcmp (infoW.cid, info.cid, sizeof (TUID)), 0);
        EXPECT_EQ (fromUtf16 (infoW.name), "Tarsiver");
        EXPECT_EQ (fromUtf16 (infoW.vendor), "Brenvoll");
        EXPECT_EQ (fromUtf16 (infoW.version), "1.0.1");
        EXPECT_EQ (fromUtf16 (infoW.sdkVersion), "VST 3.7.2");
        EXPECT_STREQ (infoW.subCategories, "Fx|Analyzer");
        EXPECT_EQ (infoW.classFlags, 0u);
    }

    // These undo the references taken by the two queries; without them the count in
    // EveryCallReturnsTheSameCountedFactory could be too high.
    factory3->release();
    factory2->release();
}
