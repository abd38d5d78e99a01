// The seven on/off parameters, how the engine follows them, and the saved state.
#include "PluginProcessor.h"
#include "StateBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{
// The order is the processor's creation order, since SevenOnOffParametersInCreationOrder compares
// params[i] with entry i. The other users only need the set of ids to be complete.
const char* const parameterIds[] = { "freeze", "mid", "side", "three", "fifteen", "eco", "lin" };

using Values = std::map<juce::String, float>;

// The base from which the start states are built with with(). It has to agree with defaultValues
// in SevenOnOffParametersInCreationOrder, which checks the same numbers against the processor.
Values defaults()
{
    return { { "freeze", 0.0f },  { "mid", 1.0f }, { "side", 0.0f }, { "three", 1.0f },
             { "fifteen", 0.0f }, { "eco", 0.0f }, { "lin", 1.0f } };
}

// Takes values by copy, so the caller's map stays as it was and one start map can serve many
// cases. An id in changes replaces the old value, or is added if it was absent.
Values with (Values values, const Values& changes)
{
    for (const auto& [id, value] : changes)
        values[id] = value;

    return values;
}

// A second listener of every parameter, recording each notification the processor also gets.
struct ChangeRecorder : juce::AudioProcessorValueTreeState::Listener
{
    // Registers for the seven ids only, so a notification for another id would not show up in
    // changes.
    explicit ChangeRecorder (juce::AudioProcessorValueTreeState& s) : state (s)
    {
        for (const auto* id : parameterIds)
            state.addParameterListener (id, this);
    }

    // Unregisters before the object goes away, because the state would otherwise keep a dangling
    // listener pointer. This needs the state to be still alive, so a recorder must be declared
    // after its processor, as checkRestore does.
    ~ChangeRecorder() override
    {
        for (const auto* id : parameterIds)
            state.removeParameterListener (id, this);
    }

    void parameterChanged (const juce::String& id, float value) override { changes.push_back ({ id, value }); }

    // Borrowed, not owned: the processor that holds it must outlive the recorder.
    juce::AudioProcessorValueTreeState& state;
    // Kept in order of arrival and with repeats, so a test can see both the order of changes and a
    // parameter reported twice.
    std::vector<std::pair<juce::String, float>> changes;
};

// Reads the atomic values the parameters publish, not the saved tree, and returns a snapshot that
// can be compared as a whole map with an expected one.
Values readValues (TarsiverAudioProcessor& p)
{
    Values values;

    for (const auto* id : parameterIds)
        values[id] = p.valueTreeState.getRawParameterValue (id)->load();

    return values;
}

// Sets the value through the host-facing call, so the listeners run as they would for a change in
// the host. That call takes a normalised value from 0 to 1, which for an on/off parameter is the
// same number as its plain value.
void setParameter (TarsiverAudioProcessor& p, const char* id, float value)
{
    p.valueTreeState.getParameter (id)->setValueNotifyingHost (value);
}

using state_blocks::block;

// Children are inserted as raw text, so a case can pass malformed XML. The single space after the
// declaration matters: FreshInstanceSavesTheExactBlock compares this text byte for byte with a
// saved block.
juce::String stateXml (const juce::String& rootTag, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + rootTag + ">" + children + "</" + rootTag + ">";
}

// Nothing is escaped, so a value such as "&#49;" or "<" reaches the parser exactly as written. For
// example, entry ("eco", "0.0") gives <PARAM id="eco" value="0.0"/>.
juce::String entry (const juce::String& id, const juce::String& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

// Hands the block over with its real size, whatever length its header claims. The cases with a
// wrong length field depend on that difference.
void restore (TarsiverAudioProcessor& p, const juce::MemoryBlock& data)
{
    p.setStateInformation (data.getData(), (int) data.getSize());
}

void processNoise (TarsiverAudioProcessor& p, int blocks, float gain, int seed = 1)
{
    // A fixed seed makes a run repeatable, and a different seed gives a second stretch of noise
    // that does not repeat the first.
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        // The buffer is filled again for each block, because processBlock works on it in place and
        // may leave other samples behind.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, gain * (random.nextFloat() * 2.0f - 1.0f) * (c == 0 ? 1.0f : 0.3f));

        p.processBlock (buffer, midi);
    }
}

// Interleaves the two sets: entry 2i is analysers3s[i] and entry 2i + 1 is analysers15s[i]. The
// freeze test relies on entry 0 being analysers3s[0]. The pointers belong to the processor and are
// valid only while it lives.
std::vector<LevelAnalyser*> allAnalysers (TarsiverAudioProcessor& p)
{
    std::vector<LevelAnalyser*> result;

    for (int i = 0; i < TarsiverAudioProcessor::numAnalysers; ++i)
    {
        result.push_back (&p.analysers3s[i]);
        result.push_back (&p.analysers15s[i]);
    }

    return result;
}

// The flags come in the order of allAnalysers. Comparing the result with a vector of 18 equal
// flags therefore checks the number of analysers as well as their state.
std::vector<bool> runningFlags (TarsiverAudioProcessor& p)
{
    std::vector<bool> flags;

    for (auto* a : allAnalysers (p))
        flags.push_back (a->isWaveformRunning());

    return flags;
}
struct RestoreCase
{
    // Shown in the failure trace. It is a plain pointer, so the text must outlive the case, as
    // string literals do.
    const char* name;
    juce::MemoryBlock data;
    // All seven ids must be present, because checkRestore compares the whole map and looks up each
    // notified id with at().
    Values expected;                   // parameter values afterwards
    std::vector<const char*> notified; // parameters reported changed, in order
};

// Restores the case's block into a processor whose parameters are at start, and checks the values
// and the notifications that follow.
void checkRestore (const Values& start, const RestoreCase& c)
{
    SCOPED_TRACE (c.name);
    TarsiverAudioProcessor p;

    // These changes are made before the recorder exists, so only those caused by the restore are
    // recorded.
    for (const auto& [id, value] : start)
        setParameter (p, id.toRawUTF8(), value);

    // Stops here if the start state was not reached, since the expected notifications are only
    // meaningful as differences from it.
    ASSERT_EQ (readValues (p), start);
    ChangeRecorder recorder (p.valueTreeState);
    restore (p, c.data);

    EXPECT_EQ (readValues (p), c.expected);

    std::vector<juce::String> notified;

    for (const auto& [id, value] : recorder.changes)
    {
        notified.push_back (id);
        // The reported value must already be the final one. A restore that passed through an
        // intermediate value, such as on and then off for a duplicated entry, would fail here.
        EXPECT_EQ (value, c.expected.at (id)) << id;
    }

    // Both sides are juce::String, so ids are compared by text and not by pointer. Vector equality
    // also checks the order and catches extra or missing notifications.
    EXPECT_EQ (notified, std::vector<juce::String> (c.notified.begin(), c.notified.end()));

    // Checks the parameter objects themselves, besides the published values: a restored 0.7 has to
    // be stored as exactly 1, not kept as a fraction.
    for (auto* parameter : p.getParameters())
        EXPECT_TRUE (parameter->getValue() == 0.0f || parameter->getValue() == 1.0f);
}

} // namespace

TEST (Parameters, SevenOnOffParametersInCreationOrder)
{
    TarsiverAudioProcessor p;
    const auto& params = p.getParameters();
    // Names, defaults and parameterIds are parallel arrays; entry i of each describes params[i].
    const char* names[] = { "Freeze", "Mid", "Side", "3s", "15s", "Eco", "Lin" };
    const float defaultValues[] = { 0, 1, 0, 1, 0, 0, 1 };

    // Fatal on purpose, as the loop below indexes seven entries.
    ASSERT_EQ (params.size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (parameterIds[i]);
        auto* parameter = params[i];
        auto* onOff = dynamic_cast<juce::AudioParameterBool*> (parameter);
        // Fatal because onOff is dereferenced on the next line, and the cast gives null for
        // another parameter type.
        ASSERT_NE (onOff, nullptr);
        EXPECT_EQ (onOff->paramID, parameterIds[i]);
        // The argument is a maximum length, far above that of the names, so nothing is truncated.
        EXPECT_EQ (parameter->getName (100), names[i]);
        EXPECT_EQ (parameter->getDefaultValue(), defaultValues[i]);
        EXPECT_EQ (parameter->getValue(), defaultValues[i]);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getLabel(), "");
    }

    // This type becomes the root tag of the saved XML, so it must match the tag in the exact block
    // below.
    EXPECT_EQ (p.valueTreeState.state.getType().toString(), "PARAMETERS");
}

TEST (Parameters, FreshInstanceSavesTheExactBlock)
{
    TarsiverAudioProcessor p;
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    // The entries are in alphabetical order of id, not in creation order, and the values are
    // written with one decimal. A change of either would alter the saved bytes.
    const juce::String xml = stateXml (
        "PARAMETERS", entry ("eco", "0.0") + entry ("fifteen", "0.0") + entry ("freeze", "0.0") + entry ("lin", "1.0")
                          + entry ("mid", "1.0") + entry ("side", "0.0") + entry ("three", "1.0"));
    const auto expected = block (xml);

    // Fatal, because the checks below read at fixed offsets and compare against a block of this
    // size.
    ASSERT_EQ (saved.getSize(), expected.getSize());
    EXPECT_EQ (std::memcmp (saved.getData(), "VC2!", 4), 0);
    // The length field counts only the text: the total size less 4 bytes of magic, 4 bytes of
    // length and 1 terminating zero makes 9.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (saved.begin() + 4), saved.getSize() - 9);
    EXPECT_EQ (saved[saved.getSize() - 1], 0);
    EXPECT_EQ (saved.toString(), expected.toString());
    // The text comparison above gives a readable failure message; this one covers the whole block
    // byte for byte.
    EXPECT_TRUE (saved == expected);
}

TEST (Parameters, SaveAfterRestoreHoldsOnlyTheParameters)
{
    TarsiverAudioProcessor p, fresh;
    // One real change, "side", surrounded by things that must not survive: a lower-case root, an
    // extra attribute, a child element, an entry under another tag and an unknown id.
    restore (p, block (stateXml ("parameters", "<PARAM id=\"side\" value=\"1\" extra=\"x\"><child/></PARAM>"
                                               "<OTHER id=\"eco\" value=\"1\"/>"
                                                   + entry ("bogus", "1"))));

    juce::MemoryBlock saved, expected;
    p.getStateInformation (saved);
    // The same change made directly on an untouched processor gives the block to expect, so no
    // text has to be spelt out here.
    setParameter (fresh, "side", 1.0f);
    fresh.getStateInformation (expected);

    EXPECT_EQ (saved.toString(), expected.toString());
}

TEST (Parameters, RestoreAcceptsOrIgnoresBlocks)
{
    // From a state that differs from the defaults in "side", "eco" and "lin".
    const Values start = with (defaults(), { { "side", 1.0f }, { "eco", 1.0f }, { "lin", 0.0f } });
    // The order of entries here decides the order of notifications in allOnChanges.
    const auto allOn = entry ("freeze", "1") + entry ("mid", "1") + entry ("side", "1") + entry ("three", "1")
                       + entry ("fifteen", "1") + entry ("eco", "1") + entry ("lin", "1");
    const auto valid = stateXml ("PARAMETERS", allOn);
    // "mid", "three", "side" and "eco" are already on in start, so only the other three change.
    const auto allOnValues = with (start, { { "freeze", 1.0f }, { "fifteen", 1.0f }, { "lin", 1.0f } });
    const std::vector<const char*> allOnChanges { "freeze", "fifteen", "lin" };

    // Exactly 8 bytes: the magic and a length field of 1, with no text behind them.
    juce::MemoryBlock tooShort ("VC2!\x01\0\0\0", 8);
    juce::MemoryBlock cutXml = block (valid);
    // Removes the terminating zero, the end tag and nearly all of the last entry, while the header
    // still claims the full length.
    cutXml.setSize (cutXml.getSize() - 40);

    // A refused block leaves all values as they were, even when a valid "freeze" entry precedes
    // the bad part. The wrong magic differs in one bit: its lowest byte is 0x57 where 'V' is 0x56.
    // In the snapping case 0.7 turns on, 0.2 and -3 turn off, "x" reads as 0, 1e99 turns on, and
    // "nan" leaves "mid" alone, so "mid" is not among the notifications.
    const RestoreCase cases[] = {
        { "all on", block (valid), allOnValues, allOnChanges },
        { "lower-case root tag", block (stateXml ("parameters", allOn)), allOnValues, allOnChanges },
        { "mixed-case root tag", block (stateXml ("Parameters", allOn)), allOnValues, allOnChanges },
        { "other root tag", block (stateXml ("PARAMETER", allOn)), start, {} },
        { "wrong magic", block (valid, 0, 0x21324357), start, {} },
        { "too short", tooShort, start, {} },
        { "empty", juce::MemoryBlock(), start, {} },
        { "length 0", block (valid, -(int) valid.length()), start, {} },
        { "negative length", block (valid, -(int) valid.length() - 1), start, {} },
        { "length beyond the data is cut", block (valid, 1000), allOnValues, allOnChanges },
        { "data cut inside the text", cutXml, start, {} },
        { "length ends inside the text", block (valid, -40), start, {} },
        { "not XML", block (juce::String ("this is not xml")), start, {} },
        { "malformed UTF-8",
          block (stateXml ("PARAMETERS", entry ("freeze", "1")).toStdString() + "<!-- \xc3 -->"),
          start,
          {} },
        { "processing instruction inside the tree",
          block (stateXml ("PARAMETERS", entry ("freeze", "1") + "<?pi?>text")),
          with (start, { { "freeze", 1.0f } }),
          { "freeze" } },
        { "processing instruction after the tree",
          block (stateXml ("PARAMETERS", entry ("freeze", "1")) + "<?pi?>"),
          with (start, { { "freeze", 1.0f } }),
          { "freeze" } },
        { "document type",
          block (juce::String ("<?xml version=\"1.0\"?><!DOCTYPE P [<!ENTITY a \"&a;&a;\">]>")
                 + "<PARAMETERS><PARAM id=\"freeze\" value=\"1\" x=\"&a;\"/></PARAMETERS>"),
          start,
          {} },
        { "leading whitespace and comment",
          block (" \n" + stateXml ("PARAMETERS", "<!-- c -->" + entry ("freeze", "1") + "text")),
          with (start, { { "freeze", 1.0f } }),
          { "freeze" } },
        { "UTF-8 text",
          block (stateXml ("PARAMETERS", entry ("freeze", "1")).toStdString() + "<!-- \xc3\xa9 -->"),
          with (start, { { "freeze", 1.0f } }),
          { "freeze" } },
        { "unknown and misspelt ids",
          block (stateXml ("PARAMETERS", entry ("bogus", "1") + entry ("Freeze", "1"))),
          start,
          {} },
        { "missing entries",
          block (stateXml ("PARAMETERS", entry ("eco", "0") + entry ("mid", "0"))),
          with (start, { { "eco", 0.0f }, { "mid", 0.0f } }),
          { "eco", "mid" } },
        { "no entries", block (stateXml ("PARAMETERS", "")), start, {} },
        { "unchanged values are not reported",
          block (stateXml ("PARAMETERS", entry ("side", "1") + entry ("mid", "1"))),
          start,
          {} },
        { "entry without a value",
          block (stateXml ("PARAMETERS", "<PARAM id=\"eco\"/><PARAM id=\"freeze\"/>")),
          start,
          {} },
        { "values snap to on or off",
          block (stateXml ("PARAMETERS", entry ("freeze", "0.7") + entry ("eco", "0.2") + entry ("side", "-3")
                                             + entry ("mid", "nan") + entry ("three", "x") + entry ("lin", "1e99"))),
          with (start, { { "freeze", 1.0f }, { "eco", 0.0f }, { "side", 0.0f }, { "three", 0.0f }, { "lin", 1.0f } }),
          { "freeze", "eco", "side", "three", "lin" } },
        { "later duplicate wins",
          block (stateXml ("PARAMETERS", entry ("freeze", "1") + entry ("freeze", "0"))),
          start,
          {} },
    };

    // checkRestore builds a new processor for each case, so the cases do not depend on their
    // order.
    for (const auto& c : cases)
        checkRestore (start, c);
}

namespace
{
// The start of every case below: away from the defaults in "side", "eco" and "lin".
Values restoreStart()
{
    // With parameters on both sides of their defaults, a wrongly read entry shows up: "eco" set to
    // 0 and "lin" set to 1 are both real changes from here.
    return with (defaults(), { { "side", 1.0f }, { "eco", 1.0f }, { "lin", 0.0f } });
}
} // namespace

TEST (Parameters, RestoreReadsStandardXml)
{
    const auto start = restoreStart();
    // Most cases below expect just this one change. Several also carry a decoy for "eco" or "lin"
    // that would change its parameter if it were taken for an entry.
    const auto freezeOn = with (start, { { "freeze", 1.0f } });
    const std::vector<const char*> freezeChanged { "freeze" };
    // Unlike stateXml, this adds no space, so a case can control what directly follows the
    // declaration.
    const juce::String declaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    const auto freeze = entry ("freeze", "1");

    // In the first case 102 is 'f', 0x65 and 101 are 'e' and 0x31 is '1', which gives "freeze" and
    // "1". In the last case the first attribute that supplies a property counts: "side" meets its
    // binary value first and goes to 0, while "mid" meets the plain 1 first and stays on.
    const RestoreCase cases[] = {
        { "character references",
          block (stateXml ("PARAMETERS", R"(<PARAM id="&#102;r&#x65;&#101;ze" value="&#x31;"/>)")), freezeOn,
          freezeChanged },
        { "predefined entities",
          block (stateXml ("PARAMETERS", R"(<PARAM id="freeze" value="1" note="&lt;&gt;&amp;&quot;&apos;"/>)"
                                         R"(<PARAM id="eco&amp;" value="0"/>)")),
          freezeOn, freezeChanged },
        { "CDATA is text", block (stateXml ("PARAMETERS", R"(<![CDATA[<PARAM id="eco" value="0"/>]]>)" + freeze)),
          freezeOn, freezeChanged },
        { "comments everywhere",
          block (declaration + "<!-- a --><PARAMETERS><!-- b -->" + freeze + "<!-- c --></PARAMETERS><!-- d -->"),
          freezeOn, freezeChanged },
        { "attributes in any order", block (stateXml ("PARAMETERS", R"(<PARAM value="1" id="freeze"/>)")), freezeOn,
          freezeChanged },
        { "single quotes", block (stateXml ("PARAMETERS", "<PARAM id='freeze' value='1'/>")), freezeOn, freezeChanged },
        { "white space",
          block (declaration + "\r\n<PARAMETERS\n>\n\t<PARAM\r\n id = \"freeze\"\tvalue\n=\n'1' />\n</PARAMETERS >\n"),
          freezeOn, freezeChanged },
        { "byte-order mark", block ("\xef\xbb\xbf" + stateXml ("PARAMETERS", freeze).toStdString()), freezeOn,
          freezeChanged },
        { "no declaration", block ("<PARAMETERS>" + freeze + "</PARAMETERS>"), freezeOn, freezeChanged },
        { "standalone declaration",
          block ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes' ?><PARAMETERS>" + freeze + "</PARAMETERS>"),
          freezeOn, freezeChanged },
        { "text read as UTF-8 whatever the declaration says",
          block ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PARAMETERS>" + freeze
                 + "<!-- \xc3\xa9 --></PARAMETERS>"),
          freezeOn, freezeChanged },
        { "only the root's own entries",
          block (stateXml ("PARAMETERS", R"(<GROUP><PARAM id="eco" value="0"/></GROUP>)"
                                         R"(<PARAM id="freeze" value="1"><PARAM id="lin" value="1"/></PARAM>)")),
          freezeOn, freezeChanged },
        { "entries in the order given",
          block (stateXml ("PARAMETERS", entry ("lin", "1") + entry ("side", "0") + entry ("eco", "0") + freeze)),
          with (start, { { "lin", 1.0f }, { "side", 0.0f }, { "eco", 0.0f }, { "freeze", 1.0f } }),
          { "lin", "side", "eco", "freeze" } },
        // An attribute named "base64:..." with a '.' in its text is a binary property to the
        // framework: as an id it names no parameter, as a value it reads as 0.
        { "binary properties",
          block (stateXml ("PARAMETERS", R"(<PARAM id="side" base64:value="1.AAAA" value="1"/>)"
                                         R"(<PARAM id="mid" value="1" base64:value="1.AAAA"/>)"
                                         R"(<PARAM base64:id="4.ZWNv" id="eco" value="0"/>)"
                                         R"(<PARAM id="freeze" base64:id="1.x" base64:value="1" value="1"/>)"
                                         R"(<PARAM base64:id="lin" value="1"/>)")),
          with (start, { { "side", 0.0f }, { "freeze", 1.0f } }),
          { "side", "freeze" } },
    };

    for (const auto& c : cases)
        checkRestore (start, c);
}

TEST (Parameters, RestoreRefusesDocumentTypesEntitiesAndMalformedText)
{
    const auto start = restoreStart();
    const auto freeze = entry ("freeze", "1");
    // "freeze" takes its value from the entity. If a document type were accepted and expanded to
    // 1, the parameter would turn on and the case would fail.
    const juce::String tree ("<PARAMETERS><PARAM id=\"freeze\" value=\"&v;\"/></PARAMETERS>");

    juce::String laughs ("<!DOCTYPE PARAMETERS [<!ENTITY v0 \"1\">");

    // Each entity is two copies of the one before: v1 is "11", v2 is "1111", and v29 would be
    // 2^29, or 536870912, characters. The block has to be refused before any expansion.
    for (int i = 1; i < 30; ++i)
        laughs << "<!ENTITY v" << i << " \"&v" << (i - 1) << ";&v" << (i - 1) << ";\">";

    // The name v is the one that tree refers to, so using tree would unfold the whole chain.
    laughs << "<!ENTITY v \"&v29;\">]>";

    // Each is tried as the value of an "eco" entry. They cover unterminated, empty, non-numeric
    // and wrong-case references, an undeclared entity and characters that XML forbids. 1114112 is
    // 0x110000, one above the last Unicode code point, and 0xD800 is a surrogate.
    const char* const badAttributes[] = {
        "1&",
        "1&&&&&&&&",
        "& &",
        "&#;",
        "&#x;",
        "&#xZZ;",
        "&#12a;",
        "&#-1;",
        "&# 49;",
        "&#49",
        "&#99999999999999999999;",
        "&#x7FFFFFFFFFFFFFFFFFFF;",
        "&#1114112;",
        "&#0;",
        "&#xD800;",
        "&AMP;",
        "&#X31;",
        "&v;",
        "<",
        "\x01",
    };

    // A vector, since the loop below appends to it. The zero-byte case is assembled as std::string
    // because a zero would end a juce::String. The truncated reference cuts the text right after
    // "&#x", so the input ends in the middle of a reference.
    std::vector<RestoreCase> cases = {
        { "document type",
          block ("<!DOCTYPE PARAMETERS>" + stateXml ("PARAMETERS", freeze).fromFirstOccurrenceOf ("?>", false, false)),
          start,
          {} },
        { "internal entity", block ("<!DOCTYPE PARAMETERS [<!ENTITY v \"1\">]>" + tree), start, {} },
        { "external entity", block ("<!DOCTYPE PARAMETERS [<!ENTITY v SYSTEM \"/etc/hostname\">]>" + tree), start, {} },
        { "external document type",
          block ("<!DOCTYPE PARAMETERS SYSTEM \"parameters.dtd\"><PARAMETERS>" + freeze + "</PARAMETERS>"),
          start,
          {} },
        { "nested entities", block (laughs + tree), start, {} },
        { "bare ampersands in text", block (stateXml ("PARAMETERS", freeze + "&&&&&&&&&&&&&&&&")), start, {} },
        { "truncated character reference",
          block (stateXml ("PARAMETERS", freeze + "&#x").upToLastOccurrenceOf ("&#x", true, false)),
          start,
          {} },
        { "duplicate attribute",
          block (stateXml ("PARAMETERS", R"(<PARAM id="freeze" value="1" value="1"/>)")),
          start,
          {} },
        { "unquoted attribute", block (stateXml ("PARAMETERS", "<PARAM id=freeze value=1/>")), start, {} },
        { "space after the tag's opening",
          block (stateXml ("PARAMETERS", "< PARAM id=\"freeze\" value=\"1\"/>")),
          start,
          {} },
        { "mismatched end tag",
          block (stateXml ("PARAMETERS", "<PARAM id=\"freeze\" value=\"1\"></PARAMS>")),
          start,
          {} },
        { "overlong UTF-8", block (stateXml ("PARAMETERS", freeze).toStdString() + "<!-- \xc0\xaf -->"), start, {} },
        { "UTF-8 surrogate",
          block (stateXml ("PARAMETERS", freeze).toStdString() + "<!-- \xed\xa0\x80 -->"),
          start,
          {} },
        { "zero byte inside the tree",
          block (std::string ("<PARAMETERS>") + '\0' + freeze.toStdString() + "</PARAMETERS>"),
          start,
          {} },
        { "a second tree", block (stateXml ("PARAMETERS", freeze) + "<PARAMETERS/>"), start, {} },
        { "text after the tree", block (stateXml ("PARAMETERS", freeze) + "text"), start, {} },
        { "comment before the declaration", block ("<!-- a -->" + stateXml ("PARAMETERS", freeze)), start, {} },
    };

    // The tested text also serves as the case name. A valid "freeze" entry stands before the bad
    // one, so a restore that applied entries while still parsing would be caught.
    for (const auto* value : badAttributes)
        cases.push_back ({ value, block (stateXml ("PARAMETERS", freeze + entry ("eco", value))), start, {} });

    for (const auto& c : cases)
        checkRestore (start, c);
}

TEST (Parameters, RestoredValueTextsReadAsTheFrameworkReadsThem)
{
    // The text of the "value" of a "freeze" entry (off before) and a "mid" entry (on before), and
    // what both become: '0' off, '1' on, '=' unchanged (no number).
    struct Case
    {
        // A std::string keeps the raw UTF-8 bytes of the non-ASCII case and allows the texts of
        // more than 1100 characters built below.
        std::string value;
        char result;
    };

    // The on/off threshold is 0.5 after rounding to float. Just below 0.5 floats are about
    // 0.00000003 apart, so 0.49999997 stays below and is off, while 0.49999999 rounds to 0.5 and
    // is on. Reading stops at the first character that does not fit: "1,5" gives 1 and "0x1" gives
    // 0. Text without a number counts as 0, but a text starting with "nan" leaves the parameter
    // unchanged.
    const Case cases[] = {
        { "0", '0' },
        { "1", '1' },
        { "0.0", '0' },
        { "1.0", '1' },
        { "0.7", '1' },
        { "0.5", '1' },
        { "0.49999997", '0' },
        { "0.49999999", '1' },
        { "1e3", '1' },
        { "1e-3", '0' },
        { "5e-1", '1' },
        { "5E-1", '1' },
        { "1e+3", '1' },
        { "1e+-3", '1' },
        { "1e", '1' },
        { "e1", '0' },
        { " 1", '1' },
        { "&#9;1", '1' },
        { "&#10;&#13;1", '1' },
        { "\t1", '1' },
        { "\r\n1", '1' },
        { "1 ", '1' },
        { "+1", '1' },
        { "-0", '0' },
        { "-1", '0' },
        { "-0.5", '0' },
        { ".5", '1' },
        { "5.", '1' },
        { "0x1", '0' },
        { "1,5", '1' },
        { "0,7", '0' },
        { "true", '0' },
        { "false", '0' },
        { "", '0' },
        { " ", '0' },
        { "nan", '=' },
        { "NaN", '=' },
        { "-nan", '=' },
        { "+nan", '=' },
        { "nano", '=' },
        { "na", '0' },
        { "inf", '1' },
        { "-inf", '0' },
        { "Infinity", '1' },
        { "in", '0' },
        { "1e99", '1' },
        { "1e400", '1' },
        { "-1e400", '0' },
        { "1e-400", '0' },
        { "0e400", '1' },
        { "0e-400", '0' },
        { "0001", '1' },
        { "00.6", '1' },
        { "1abc", '1' },
        { "abc", '0' },
        { "&#49;", '1' },
        { "&#x31;", '1' },
        { "0.&#55;", '1' },
        { "\xef\xbc\x91", '0' },
        { "12345678901234567890", '1' },
        { "0.000000000000000000001", '0' },
        { "0.99999999999999999999999", '1' },
        { "0.4999999999999999999999", '1' },
        { "00000000000000000000000000001", '1' },
        { std::string ("1").append (1100, '0'), '1' },
        { std::string ("0.").append (1100, '0') + "1e1200", '1' },
        { "-0.0000", '0' },
        { "0.5e0", '1' },
        { "1e0000000000000000003", '1' },
        { "base64", '0' },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("value=\"" + c.value + "\"");
        TarsiverAudioProcessor p;
        // The two parameters must start on opposite sides. An unchanged result then shows as 0 and
        // 1, which neither a forced off nor a forced on could produce.
        ASSERT_EQ (readValues (p).at ("freeze"), 0.0f);
        ASSERT_EQ (readValues (p).at ("mid"), 1.0f);
        restore (p, block (stateXml ("PARAMETERS", "<PARAM id=\"freeze\" value=\"" + c.value
                                                       + "\"/><PARAM id=\"mid\" value=\"" + c.value + "\"/>")
                               .toStdString()));

        const auto values = readValues (p);
        // For '0' and '1' the character arithmetic gives 0 or 1; for '=' the start value is
        // expected.
        EXPECT_EQ (values.at ("freeze"), c.result == '=' ? 0.0f : (float) (c.result - '0'));
        EXPECT_EQ (values.at ("mid"), c.result == '=' ? 1.0f : (float) (c.result - '0'));
    }
}

TEST (Parameters, RestoredEcoAndLinSetTheMode)
{
    // One processor is used throughout, so each restore starts from the values and mode left by
    // the one before.
    TarsiverAudioProcessor p;
    restore (p, block (stateXml ("PARAMETERS", entry ("eco", "1") + entry ("lin", "0"))));
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::iirBandSplit);

    restore (p, block (stateXml ("PARAMETERS", entry ("eco", "0") + entry ("lin", "1"))));
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::firBandSplit);

    // Both turned on: the entry restored last wins.
    restore (p, block (stateXml ("PARAMETERS", entry ("lin", "0"))));
    // Both entries are real changes here, because "eco" and "lin" were both off. Only changes are
    // notified, and the mode follows the last one.
    restore (p, block (stateXml ("PARAMETERS", entry ("lin", "1") + entry ("eco", "1"))));
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::iirBandSplit);

    // Turns both off again, so that the next restore changes both. Turning them off does not
    // itself alter the mode.
    restore (p, block (stateXml ("PARAMETERS", entry ("eco", "0") + entry ("lin", "0"))));
    restore (p, block (stateXml ("PARAMETERS", entry ("eco", "1") + entry ("lin", "1"))));
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::firBandSplit);
}

TEST (Parameters, ModeFollowsTheLastOneTurnedOn)
{
    // Each step: parameter, new value (-1 = full preparation with a new block size), mode after.
    struct Step
    {
        // Null marks a preparation step instead of a parameter change.
        const char* id;
        float value;
        int mode;
    };

    // The steps form one sequence, and each expected mode depends on those before it. Inserting or
    // reordering a step can change the results that follow.
    const Step steps[] = {
        { nullptr, -1, ProcessingMode::firBandSplit }, // defaults: lin on
        { "eco", 1, ProcessingMode::iirBandSplit },
        { "lin", 0, ProcessingMode::iirBandSplit },
        { "eco", 0, ProcessingMode::iirBandSplit }, // both off: unchanged
        { "lin", 1, ProcessingMode::firBandSplit },
        { "lin", 0, ProcessingMode::firBandSplit },
        { nullptr, -1, ProcessingMode::firBandSplit }, // both off: preparation leaves it
        { "eco", 1, ProcessingMode::iirBandSplit },
        { "lin", 1, ProcessingMode::firBandSplit },    // both on: the last wins
        { nullptr, -1, ProcessingMode::iirBandSplit }, // ... but a preparation prefers eco
        { "eco", 0, ProcessingMode::iirBandSplit },
        { "eco", 1, ProcessingMode::iirBandSplit },
    };

    TarsiverAudioProcessor p;
    int blockSize = 256;

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE ("step " + std::to_string (i));

        // The block size grows before each call, giving 320, 384 and 448 for the three
        // preparations, so none repeats the settings of the one before.
        if (steps[i].id == nullptr)
            p.prepareToPlay (44100.0, blockSize += 64);
        else
            setParameter (p, steps[i].id, steps[i].value);

        EXPECT_EQ (p.processingMode.load(), steps[i].mode);
    }
}

TEST (Parameters, ParameterChangedTruncatesAndComparesIdsExactly)
{
    struct Case
    {
        const char* id;
        float value;
        int mode;
        bool running;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // "eco" and "lin" are truncated to an integer and count as on when the result is not zero:
    // -2.5 becomes -2 and is on, 0.999 and -0.5 become 0 and are off. "freeze" is compared without
    // truncation, so 0.25 does not start the trails, whereas -0.0 equals zero and does.
    const Case cases[] = {
        { "eco", 1.0f, ProcessingMode::iirBandSplit, false },   { "eco", -2.5f, ProcessingMode::iirBandSplit, false },
        { "lin", 1e30f, ProcessingMode::firBandSplit, false },  { "lin", -inf, ProcessingMode::firBandSplit, false },
        { "eco", 0.999f, ProcessingMode::noBandSplit, false },  { "lin", -0.5f, ProcessingMode::noBandSplit, false },
        { "lin", nan, ProcessingMode::noBandSplit, false },     { "Eco", 1.0f, ProcessingMode::noBandSplit, false },
        { "LIN", 1.0f, ProcessingMode::noBandSplit, false },    { "freeze", 0.0f, ProcessingMode::noBandSplit, true },
        { "freeze", -0.0f, ProcessingMode::noBandSplit, true }, { "freeze", 0.25f, ProcessingMode::noBandSplit, false },
        { "freeze", nan, ProcessingMode::noBandSplit, false },  { "Freeze", 0.0f, ProcessingMode::noBandSplit, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        TarsiverAudioProcessor p;
        // Called directly, because a parameter would snap these values to 0 or 1 before they
        // reached the processor. The new processor starts without band split and with its trails
        // stopped, so an ignored id leaves exactly that.
        p.parameterChanged (c.id, c.value);
        EXPECT_EQ (p.processingMode.load(), c.mode);
        EXPECT_EQ (runningFlags (p), std::vector<bool> (18, c.running));
    }
}

TEST (Parameters, BothOffBeforeFirstPreparationMeasuresTheFullBandEverywhere)
{
    TarsiverAudioProcessor p;
    // Must come before the preparation: with "lin" still on, preparing would select the FIR split.
    restore (p, block (stateXml ("PARAMETERS", entry ("eco", "0") + entry ("lin", "0"))));
    p.prepareToPlay (48000.0, 512);
    processNoise (p, 100, 0.5f);

    EXPECT_EQ (p.processingMode.load(), ProcessingMode::noBandSplit);

    for (auto* set : { p.analysers3s, p.analysers15s })
    {
        const auto& full = set[TarsiverAudioProcessor::fullBandIndex];
        // Requires a real signal, so that the equalities below are not met merely by silent
        // analysers.
        ASSERT_GT (full.getLevelDb (0), -40.0f);

        for (int k = 0; k < TarsiverAudioProcessor::numBands; ++k)
        {
            SCOPED_TRACE (k);
            // Exact equality is intended: without a band split the band analysers get the same
            // samples as the full-band one.
            EXPECT_EQ (set[k].getLevelDb (0), full.getLevelDb (0));
            EXPECT_EQ (set[k].getLevelDb (1), full.getLevelDb (1));
            // Compares the complete waveform storage byte for byte, not just the part written so
            // far.
            EXPECT_EQ (std::memcmp (set[k].waveform, full.waveform, sizeof (full.waveform)), 0);
        }
    }

    // The processor has to leave the unsplit mode as soon as one of the two is turned on, without
    // another preparation.
    setParameter (p, "lin", 1.0f);
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::firBandSplit);
}

TEST (Parameters, FreezeHoldsEveryTrailWhileStatisticsRun)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    processNoise (p, 20, 0.1f);
    EXPECT_EQ (runningFlags (p), std::vector<bool> (18, true));

    setParameter (p, "freeze", 1.0f);
    EXPECT_EQ (runningFlags (p), std::vector<bool> (18, false));

    struct Snapshot
    {
        // The dimensions must match LevelAnalyser::waveform, because the copy below takes its size
        // from the analyser's array.
        float waveform[2][2][LevelAnalyser::waveformLength];
        int index;
        float level;
    };

    std::vector<Snapshot> before;

    for (auto* a : allAnalysers (p))
    {
        before.push_back ({});
        std::memcpy (before.back().waveform, a->waveform, sizeof (a->waveform));
        before.back().index = a->waveformIndex;
        before.back().level = a->getLevelDb (0);
    }

    // Nine times the earlier amplitude, about 19 dB more, so levels that are still being measured
    // must rise clearly. The other seed keeps the new samples from repeating the old ones.
    processNoise (p, 40, 0.9f, 2);

    for (size_t i = 0; i < before.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto* a = allAnalysers (p)[i];
        EXPECT_EQ (std::memcmp (before[i].waveform, a->waveform, sizeof (a->waveform)), 0);
        EXPECT_EQ (before[i].index, a->waveformIndex);
        // The level has to move while the waveform and its index stand still, which shows that
        // freezing stops the trail and not the measurement.
        EXPECT_GT (a->getLevelDb (0), before[i].level);
    }

    setParameter (p, "freeze", 0.0f);
    EXPECT_EQ (runningFlags (p), std::vector<bool> (18, true));
    processNoise (p, 4, 0.9f, 3);
    // Entry 0 of allAnalysers is analysers3s[0], so this compares the same analyser before and
    // after. Four blocks, 2048 samples, have to be enough to move its index.
    EXPECT_NE (before[0].index, p.analysers3s[0].waveformIndex);
}

TEST (Parameters, DisplayParametersLeaveTheEngineUntouched)
{
    for (const auto* id : { "mid", "side", "three", "fifteen" })
    {
        SCOPED_TRACE (id);

        // Tried both before and after preparation, since the mode and the running flags differ
        // between those two states.
        for (const bool prepared : { false, true })
        {
            TarsiverAudioProcessor p;

            if (prepared)
                p.prepareToPlay (44100.0, 256);

            // Taken after the optional preparation, which itself changes the mode and starts the
            // trails.
            const int mode = p.processingMode.load();
            const auto flags = runningFlags (p);

            // Going on, off and on gives at least two real changes whichever default the parameter
            // has; a single value could equal the default and change nothing.
            for (const float value : { 1.0f, 0.0f, 1.0f })
            {
                setParameter (p, id, value);
                EXPECT_EQ (p.processingMode.load(), mode);
                EXPECT_EQ (runningFlags (p), flags);
            }
        }
    }
}
