// The built bundle as a host sees it, loaded by path through the framework's VST3 hosting: the
// description, bus layouts, parameters, fixed answers, pass-through, saved state and editor.
#include <juce_audio_processors/juce_audio_processors.h>

#include "StateBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include <time.h>

namespace juce
{
// The framework's own message pump of one pending message (its Linux message loop).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Handles messages on the calling thread until the time is up. The argument true makes the pump
// return at once when nothing is pending; the loop then sleeps 1 ms, so an idle queue neither
// blocks it nor keeps the core busy.
void runMessageLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// CPU time that the calling thread has used, in seconds.
double threadCpuSeconds()
{
    timespec t {};
    // This clock stands still while the thread sleeps and ignores other threads, so the difference
    // of two readings is the work done by this thread in between.
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// The three tables run in parallel: index i means the same parameter in each, and also in the
// instance's getParameters(), which the tests index with it. The order must follow the plug-in's,
// and numPluginParameters and the values chosen in the round-trip test must grow with it.
const char* const parameterIds[] = { "freeze", "mid", "side", "three", "fifteen", "eco", "lin" };
const char* const parameterNames[] = { "Freeze", "Mid", "Side", "3s", "15s", "Eco", "Lin" };
const float parameterDefaults[] = { 0, 1, 0, 1, 0, 0, 1 };
constexpr int numPluginParameters = 7;

// The wrapper publishes each parameter under the hash of its ID, top bit cleared.
juce::String hashedId (const char* id)
{
    // The hash is made unsigned before the mask, so the ID becomes a decimal number without a
    // sign: a hash of 0x80000005 would give "5". VST3 keeps the upper half of the range for the
    // host.
    return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);
}

// The bundle is scanned once for the suite, while the tests make their own instances, so parameter
// values and states do not carry over from one test to the next.
class Host : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        types = std::make_unique<juce::OwnedArray<juce::PluginDescription>>();
        format->findAllTypesForFile (*types, TARSIVER_VST3_BUNDLE);
    }

    static void TearDownTestSuite()
    {
        types.reset();
        format.reset();
    }

    static std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        // On an empty list getFirst() returns null, and using it below would end the whole run.
        // The callers get a null instance and stop at their own ASSERT_NE.
        if (types->isEmpty())
            return {};

        juce::String error;
        auto instance = format->createInstanceFromDescription (*types->getFirst(), 44100.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static inline std::unique_ptr<juce::VST3PluginFormat> format;
    static inline std::unique_ptr<juce::OwnedArray<juce::PluginDescription>> types;
};

// The plug-in's own part of a host-side state: its XML block, then the wrapper's trailer.
struct ComponentState
{
    std::unique_ptr<juce::XmlElement> xml;
    juce::ValueTree privateData;
    // The raw bytes from the zero word to the end of the identifier, kept so that a test can put
    // them behind a block of its own.
    juce::MemoryBlock trailer;
    bool hasControllerState = false;
    // Set last, when each check has passed. While it is false, fields read before the failing
    // check may already be filled.
    bool wellFormed = false;
};

// Unwraps the state in layers: the host's XML, the base64 text of its IComponent element, then the
// plug-in's block and the wrapper's trailer in the decoded bytes. The first mismatch returns what
// has been read so far, with wellFormed still false.
ComponentState readComponentState (const juce::MemoryBlock& hostState)
{
    ComponentState result;
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (head == nullptr || ! head->hasTagName ("VST3PluginState"))
        return result;

    const auto* component = head->getChildByName ("IComponent");
    result.hasControllerState = head->getChildByName ("IEditController") != nullptr;

    if (component == nullptr)
        return result;

    juce::MemoryBlock data;

    // This is JUCE's own base64 form with the byte count in front, so it must be read with the
    // counterpart of toBase64Encoding, not with a standard decoder.
    if (! data.fromBase64Encoding (component->getAllSubText()))
        return result;

    // "VC2!", length n, n bytes of XML, a zero byte.
    const auto* bytes = static_cast<const char*> (data.getData());

    if (data.getSize() < 9 || std::memcmp (bytes, "VC2!", 4) != 0)
        return result;

    // With 100 bytes of XML, n is 100, blockSize 109, and the closing zero is the byte at offset
    // 108.
    const auto n = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto blockSize = 8 + n + 1;

    if (blockSize > data.getSize() || bytes[blockSize - 1] != 0)
        return result;

    result.xml = juce::AudioProcessor::getXmlFromBinary (bytes, (int) blockSize);

    // Trailer: a zero 64-bit word, the private tree, its size as a 64-bit word, the identifier.
    const juce::String identifier ("JUCEPrivateData");
    const auto trailerStart = blockSize;
    // Counted from the end, since the private tree in between varies in size. With fewer than 15
    // bytes the subtraction wraps round to a huge number, but the size check that follows returns
    // before the offset is used.
    const auto identifierStart = data.getSize() - (size_t) identifier.length();

    if (data.getSize() < trailerStart + 16 + (size_t) identifier.length()
        || juce::String (bytes + identifierStart, (size_t) identifier.length()) != identifier)
        return result;

    const auto zeroWord = juce::ByteOrder::littleEndianInt64 (bytes + trailerStart);
    const auto privateSize = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + identifierStart - 8);

    // The parts must fill the trailer exactly. For a block of 109 bytes and a private tree of 40,
    // the identifier has to start at 109 + 8 + 40 + 8 = 165; a gap or a wrong size breaks the sum.
    if (zeroWord != 0 || trailerStart + 8 + privateSize + 8 != identifierStart)
        return result;

    result.privateData = juce::ValueTree::readFromData (bytes + trailerStart + 8, privateSize);
    result.trailer = juce::MemoryBlock (bytes + trailerStart, data.getSize() - trailerStart);
    result.wellFormed = result.xml != nullptr;
    return result;
}

// The host-side state with its component part replaced by the given bytes.
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* element = head->getChildByName ("IComponent");
    // The old text has to go first: getAllSubText joins the text children, so the new bytes would
    // end up behind the old ones.
    element->deleteAllTextElements();
    element->addTextElement (component.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*head, result);
    return result;
}
} // namespace

TEST_F (Host, DescriptionOfTheBundle)
{
    ASSERT_EQ (types->size(), 1);
    const auto& d = *types->getFirst();
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "Tarsiver");
    EXPECT_EQ (d.manufacturerName, "Brenvoll");
    EXPECT_EQ (d.version, "1.0.1");
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_TRUE (d.category.contains ("Analyzer")) << d.category;
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_F (Host, FixedAnswersAndBuses)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Tarsiver");
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_FALSE (instance->supportsDoublePrecisionProcessing());

    instance->prepareToPlay (48000.0, 512);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    instance->releaseResources();
}

TEST_F (Host, LayoutsAcceptedAndRefused)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* name;
        Set input, output;
        bool accepted;
    };

    // Two equal sides of mono or stereo are the accepted pairs. The case of two discrete channels
    // shows that the count of channels is not enough: the set must be stereo itself.
    const Case arrangements[] = {
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
        { "mono in, mono out", Set::mono(), Set::mono(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
        { "quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
        { "two discrete channels", Set::discreteChannels (2), Set::discreteChannels (2), false },
        { "stereo in, 5.1 out", Set::stereo(), Set::create5point1(), false },
        { "5.1 in, stereo out", Set::create5point1(), Set::stereo(), false },
    };

    // A VST3 host switches buses off with activateBus, which the wrapper never refuses; what it
    // checks is the arrangement left, in which a switched-off bus keeps its last layout (stereo
    // here).
    const Case deactivations[] = {
        { "no input, stereo out", Set::disabled(), Set::stereo(), true },
        { "stereo in, no output", Set::stereo(), Set::disabled(), true },
        { "neither", Set::disabled(), Set::disabled(), true },
        { "no input, mono out", Set::disabled(), Set::mono(), false },
        { "mono in, no output", Set::mono(), Set::disabled(), false },
    };

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    const auto stereo = instance->getBusesLayout();

    for (const auto& table : { std::vector<Case> (std::begin (arrangements), std::end (arrangements)),
                               std::vector<Case> (std::begin (deactivations), std::end (deactivations)) })
    {
        for (const auto& c : table)
        {
            SCOPED_TRACE (c.name);
            // Each case starts from stereo again. A switched-off bus keeps its last layout, so a
            // leftover from the case before could change the answer: "no input, mono out" is
            // refused because the input still counts as stereo.
            ASSERT_TRUE (instance->setBusesLayout (stereo));
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (c.input);
            layout.outputBuses.add (c.output);

            EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted);
            EXPECT_EQ (instance->setBusesLayout (layout), c.accepted);
            // A refused layout must leave the instance as it was; an accepted one must read back
            // as given, with a switched-off bus shown as disabled.
            EXPECT_TRUE (instance->getBusesLayout() == (c.accepted ? layout : stereo));
        }
    }

    // Buses that are not there at all are refused by the host side already.
    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (instance->checkBusesLayoutSupported (noBuses));
    noBuses.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance->checkBusesLayoutSupported (noBuses));
}

TEST_F (Host, ParametersTheHostSees)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    const auto& params = instance->getParameters();
    // The wrapper adds its bypass parameter behind the plug-in's seven.
    ASSERT_EQ (params.size(), numPluginParameters + 1);

    for (int i = 0; i < numPluginParameters; ++i)
    {
        SCOPED_TRACE (parameterIds[i]);
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), hashedId (parameterIds[i]));
        EXPECT_EQ (p->getName (100), parameterNames[i]);
        EXPECT_EQ (p->getDefaultValue(), parameterDefaults[i]);
        EXPECT_EQ (p->getValue(), parameterDefaults[i]);
        EXPECT_EQ (p->getNumSteps(), 2);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getText (0.0f, 100), "Off");
        EXPECT_EQ (p->getText (1.0f, 100), "On");
    }

    auto* bypass = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[numPluginParameters]);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, instance->getBypassParameter());
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getParameterID(), juce::String (0x62797073u)); // 'byps'
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
}

TEST_F (Host, PassesAudioThroughBitForBit)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] = { 1, 37, 512, 4096 };

    // One instance per channel count goes through the 3 rates and 4 block sizes, so it is prepared
    // and released 12 times in a row, which also tries the change from one setting to the next.
    for (const int channels : { 1, 2 })
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
        ASSERT_TRUE (instance->setBusesLayout ({ { set }, { set } }));

        for (const double rate : rates)
        {
            for (const int blockSize : blockSizes)
            {
                SCOPED_TRACE (juce::String (channels) + " channels, " + juce::String (rate) + " Hz, blocks of "
                              + juce::String (blockSize));
                instance->prepareToPlay (rate, blockSize);

                // At least two full blocks, and at least 128 samples. Blocks of 37 give 128
                // samples: three full blocks and a rest of 17, so a block shorter than the
                // prepared size is tried too.
                const int numSamples = std::max (128, 2 * blockSize);
                juce::AudioBuffer<float> input (channels, numSamples);
                // The seed follows from the rate and the block size, 44137 for 44100 Hz and 37
                // samples, so a failure comes back with the same samples.
                juce::Random random ((juce::int64) rate + blockSize);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < numSamples; ++i)
                        input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

                // A few values that any arithmetic on the way would disturb.
                input.setSample (0, 1 % numSamples, 1.0e-39f);
                // Minus zero equals zero in a float comparison, so a lost sign shows only in the
                // bytes, which is why memcmp is used below. The subnormal 1.0e-39 before it would
                // become zero if denormals were flushed.
                input.setSample (0, 2 % numSamples, -0.0f);
                input.setSample (channels - 1, 3 % numSamples, 12345.678f);

                juce::AudioBuffer<float> block (channels, blockSize);
                juce::MidiBuffer midi;
                bool identical = true;

                for (int start = 0; start < numSamples; start += blockSize)
                {
                    const int n = std::min (blockSize, numSamples - start);
                    block.setSize (channels, n, false, false, true);

                    for (int c = 0; c < channels; ++c)
                        block.copyFrom (c, 0, input, c, start, n);

                    instance->processBlock (block, midi);

                    for (int c = 0; c < channels; ++c)
                        identical = identical
                                    && std::memcmp (block.getReadPointer (c), input.getReadPointer (c, start),
                                                    sizeof (float) * (size_t) n)
                                           == 0;
                }

                EXPECT_TRUE (identical);
                EXPECT_TRUE (midi.isEmpty());
                instance->releaseResources();
            }
        }
    }
}

TEST_F (Host, StateRoundTripWithTheBypassTrailer)
{
    const float chosen[] = { 1, 0, 1, 0, 1, 1, 0 }; // every parameter away from its default

    auto first = createInstance();
    ASSERT_NE (first, nullptr);

    for (int i = 0; i < numPluginParameters; ++i)
        first->getParameters()[i]->setValueNotifyingHost (chosen[i]);

    first->getBypassParameter()->setValueNotifyingHost (1.0f);

    juce::MemoryBlock hostState;
    first->getStateInformation (hostState);

    const auto component = readComponentState (hostState);
    ASSERT_TRUE (component.wellFormed);
    ASSERT_TRUE (component.xml->hasTagName ("PARAMETERS"));

    juce::StringArray savedOrder;

    for (const auto* entry : component.xml->getChildIterator())
    {
        savedOrder.add (entry->getStringAttribute ("id"));
        const int index = juce::StringArray (parameterIds).indexOf (entry->getStringAttribute ("id"));
        ASSERT_GE (index, 0);
        EXPECT_EQ (entry->getDoubleAttribute ("value"), chosen[index]) << parameterIds[index];
    }

    // Sorted by ID, not in the plug-in's order, which starts with freeze. The joined text also
    // exposes a missing, doubled or additional entry.
    EXPECT_EQ (savedOrder.joinIntoString (" "), "eco fifteen freeze lin mid side three");
    EXPECT_TRUE (component.privateData.hasType ("JUCEPrivateData"));
    // Bypass is the wrapper's parameter, so it is saved in the private tree of the trailer and has
    // no entry in the plug-in's XML.
    EXPECT_TRUE ((bool) component.privateData.getProperty ("Bypass"));
    EXPECT_FALSE (component.hasControllerState); // the wrapper's controller keeps no state of its own

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (hostState.getData(), (int) hostState.getSize());

    for (int i = 0; i < numPluginParameters; ++i)
        EXPECT_EQ (second->getParameters()[i]->getValue(), chosen[i]) << parameterIds[i];

    EXPECT_EQ (second->getBypassParameter()->getValue(), 1.0f);

    // The second instance saves the same plug-in block.
    juce::MemoryBlock secondState;
    second->getStateInformation (secondState);
    const auto secondComponent = readComponentState (secondState);
    ASSERT_TRUE (secondComponent.wellFormed);
    EXPECT_EQ (secondComponent.xml->toString(), component.xml->toString());
}

TEST_F (Host, StateWrittenByAnotherXmlWriterOrRefused)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    first->getBypassParameter()->setValueNotifyingHost (1.0f);

    juce::MemoryBlock hostState;
    first->getStateInformation (hostState);
    const auto trailer = readComponentState (hostState).trailer;
    ASSERT_FALSE (trailer.isEmpty());

    struct Case
    {
        const char* name;
        std::string xml;
        float freezeAndEco; // both, afterwards
    };

    // The first text spells valid XML in ways of its own: a byte order mark, single quotes,
    // swapped attributes, and character references, decimal 102 for f and hexadecimal 63 for c.
    // Its entry for mid lies in a CDATA section and is mere text, so mid must keep its default of
    // 1. In the second, eco has a plain 1 and still has to stay at 0, which shows that the whole
    // document is refused and not just the entity.
    const Case cases[] = {
        { "standard XML",
          "\xef\xbb\xbf<?xml version='1.0'?>\n<!-- saved -->\n<PARAMETERS>\n  <PARAM value='1' id='&#102;reeze'/>\n"
          "  <![CDATA[<PARAM id=\"mid\" value=\"0\"/>]]>\n  <PARAM id=\"e&#x63;o\" value=\"1.0\"/>\n</PARAMETERS>\n",
          1.0f },
        { "entity expansion refused",
          "<!DOCTYPE PARAMETERS [<!ENTITY on \"1\">]><PARAMETERS><PARAM id=\"freeze\" value=\"&on;\"/>"
          "<PARAM id=\"eco\" value=\"1\"/></PARAMETERS>",
          0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto component = state_blocks::block (c.xml);
        component.append (trailer.getData(), trailer.getSize());
        const auto state = withComponentState (hostState, component);

        auto second = createInstance();
        ASSERT_NE (second, nullptr);
        second->setStateInformation (state.getData(), (int) state.getSize());

        for (int i = 0; i < numPluginParameters; ++i)
        {
            const bool restored = juce::String (parameterIds[i]) == "freeze" || juce::String (parameterIds[i]) == "eco";
            EXPECT_EQ (second->getParameters()[i]->getValue(), restored ? c.freezeAndEco : parameterDefaults[i])
                << parameterIds[i];
        }

        EXPECT_EQ (second->getBypassParameter()->getValue(), 1.0f); // the wrapper reads its trailer itself
    }
}

TEST_F (Host, OpensTheEditor)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    // A second of a tone, so that the columns have something to show.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int n = 0; n < 94; ++n)
    {
        for (int i = 0; i < 512; ++i)
        {
            // The angle runs on over the block edges through n * 512 + i. A step of 0.02 per
            // sample is a tone of about 153 Hz.
            const auto v = 0.4f * (float) std::sin (0.02 * (n * 512 + i));
            block.setSample (0, i, v);
            block.setSample (1, i, 0.5f * v);
        }

        instance->processBlock (block, midi);
    }

    // Owned here and declared after the instance, so it is destroyed before it, even when an
    // assertion leaves the test early.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    // The picture is cut from the corner of the screen, so the editor must sit there; style flags
    // of 0 add no title bar that would push the content down.
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    // Painting and timers run from messages on this thread, so the loop needs time to work before
    // the picture is taken.
    runMessageLoopFor (600);

    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 494);

    // What the X server shows: the plug-in's own view embedded in the host's window.
    const juce::File shot (TARSIVER_TEST_OUTPUT_DIR "/hosted_editor.png");
    shot.deleteFile();
    juce::ChildProcess grab;
    // A tool that cannot be started, takes over 20 s or ends with an error gives false, and the
    // test fails in the else branch instead of being skipped.
    const auto grabbed = grab.start (juce::StringArray { "import", "-window", "root", "-crop", "800x494+0+0", "+repage",
                                                         shot.getFullPathName() })
                         && grab.waitForProcessToFinish (20000) && grab.getExitCode() == 0;

    if (grabbed)
    {
        const auto image = juce::ImageFileFormat::loadFrom (shot);
        ASSERT_TRUE (image.isValid());
        const auto at = [&image] (int x, int y) { return image.getPixelAt (x, y); };

        // Column interiors are black, the panel between them light, the header strip lighter still.
        EXPECT_LT (at (150, 380).getBrightness(), 0.25f);
        EXPECT_LT (at (600, 380).getBrightness(), 0.25f);
        EXPECT_GT (at (289, 300).getBrightness(), 0.5f);
        EXPECT_GT (at (400, 5).getBrightness(), 0.7f);
        // The white mean line of the full-band column at 30 % of its height.
        EXPECT_GT (at (150, 78 + 99).getBrightness(), 0.9f);
    }
    else
    {
        ADD_FAILURE() << "could not take a picture of the X display";
    }

    // The editor goes before the instance it belongs to; the short loop then handles the messages
    // its window leaves behind.
    editor.reset();
    runMessageLoopFor (50);
}

// The host's message thread with the editor open on the display while an audio thread processes
// 512-sample blocks at 48000 Hz in real time ("Lin." mode, the default): its share of one core,
// printed for each window. Only a loose bound is checked; the figure itself goes in the README.
TEST_F (Host, MessageThreadLoadWithTheEditorOpen)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (rate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    std::atomic<bool> running { true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            juce::Random random (5);
            const auto period = std::chrono::nanoseconds ((long long) (1.0e9 * blockSize / rate));
            auto next = std::chrono::steady_clock::now();
            double phase = 0.0;

            while (running.load())
            {
                for (int i = 0; i < blockSize; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 110.0 / rate)
                {
                    // The phase runs on from block to block. The level swings between 0.1 and 0.9
                    // at 2.2 Hz, 0.02 times the 110 Hz of the tone, so the signal keeps changing;
                    // with the noise the peak is at most about 0.95.
                    const float beat = 0.5f + 0.4f * (float) std::sin (phase * 0.02);
                    const float tone = beat * (float) std::sin (phase);
                    block.setSample (0, i, tone + 0.1f * (random.nextFloat() - 0.5f));
                    block.setSample (1, i, 0.7f * tone + 0.1f * (random.nextFloat() - 0.5f));
                }

                instance->processBlock (block, midi);
                // The next start is counted from the last planned one, not from the present, so
                // late wake-ups do not add up over the run.
                next += period;
                std::this_thread::sleep_until (next);
            }
        });

    // The host's loop: sleeps until the next event, as a host's message loop does.
    const auto runFor = [] (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

        // With false the pump waits for an event and uses no CPU meanwhile. The polling of
        // runMessageLoopFor would add its own wake-ups to the figure.
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    };

    // Index 4 of the parameter tables; the name is checked so that a new order cannot measure the
    // wrong parameter unnoticed.
    auto* fifteen = instance->getParameters()[4];
    ASSERT_EQ (fifteen->getName (100), "15s");
    runFor (1500); // the 3 s window fills

    for (const bool fifteenSeconds : { false, true })
    {
        fifteen->setValueNotifyingHost (fifteenSeconds ? 1.0f : 0.0f);
        runFor (500);

        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        const auto cpuStart = threadCpuSeconds();
        runFor (4000);
        // CPU seconds over wall seconds, as a percentage: 0.2 s of CPU in 4000 ms gives 5 %. The
        // wall time is measured, not taken as 4000 ms, since the loop can run past its end while
        // waiting for an event.
        const auto share = 100.0 * (threadCpuSeconds() - cpuStart)
                           / (0.001 * (juce::Time::getMillisecondCounterHiRes() - wallStart));

        std::cout << "[ figure   ] message thread with the editor open, " << (fifteenSeconds ? "15 s" : "3 s")
                  << " window: " << juce::String (share, 1) << " % of one core" << std::endl;
        EXPECT_LT (share, 50.0);
    }

    running = false;
    // The audio thread uses the instance and this function's locals by reference, so it must have
    // ended before the editor goes and the resources are released.
    audio.join();
    editor.reset();
    runMessageLoopFor (50);
    instance->releaseResources();
}
