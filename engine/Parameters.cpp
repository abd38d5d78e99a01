// The seven on/off parameters, how the engine follows them, and the saved state.
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace
{
// The tree handed to the parameter state: one "PARAM" entry per parameter. Those the restored tree
// names come first, in the order it first names them, with the last value it gives, snapped to 0
// or 1 as the parameter itself snaps; an entry without a number, and a parameter without an entry,
// keep the current value. Left to itself the framework would store a NaN as a parameter's value,
// reset a parameter without an entry or value to its default, and carry foreign attributes,
// children and the root tag's spelling into the next saved state.
juce::ValueTree makeRestorableState (const juce::AudioProcessorValueTreeState& parameters,
                                     const juce::ValueTree& restored)
{
    static const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");

    juce::ValueTree result (parameters.state.getType());

    for (const auto& entry : restored)
    {
        const auto id = entry.getProperty (idProperty).toString();

        if (! entry.hasType (paramType) || parameters.getParameter (id) == nullptr)
            continue;

        const auto* value = entry.getPropertyPointer (valueProperty);
        const auto number = value != nullptr ? (float) *value : std::numeric_limits<float>::quiet_NaN();
        const float current = parameters.getRawParameterValue (id)->load();
        const float snapped = std::isnan (number) ? current : (number >= 0.5f ? 1.0f : 0.0f);

        auto target = result.getChildWithProperty (idProperty, id);

        if (! target.isValid())
        {
            target = juce::ValueTree (paramType);
            target.setProperty (idProperty, id, nullptr);
            result.appendChild (target, nullptr);
        }

        target.setProperty (valueProperty, snapped, nullptr);
    }

    // The framework resets a parameter without an entry to its default; it keeps its value here.
    for (auto* parameter : parameters.processor.getParameters())
    {
        const auto& id = static_cast<juce::RangedAudioParameter*> (parameter)->paramID;

        if (! result.getChildWithProperty (idProperty, id).isValid())
        {
            const float current = parameters.getRawParameterValue (id)->load();
            result.appendChild (juce::ValueTree (paramType, { { idProperty, id }, { valueProperty, current } }),
                                nullptr);
        }
    }

    return result;
}

// False when the text that getXmlFromBinary would parse holds something that the framework's XML
// parser mishandles and that this plug-in never writes: malformed UTF-8 (read past the end of the
// text), a processing instruction after the leading declaration (endless loop when text follows it
// inside an element) or a document type (entities expanded recursively without limit).
bool isSafeToParse (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true; // refused by getXmlFromBinary before it reads anything

    if (data == nullptr)
        return false;

    if (juce::ByteOrder::littleEndianInt (data) != 0x21324356) // "VC2!"
        return true;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return true;

    const auto* start = static_cast<const char*> (data) + 8;
    const auto available = std::min (length, sizeInBytes - 8);

    if (! juce::CharPointer_UTF8::isValidString (start, available))
        return false;

    std::string_view text (start, (size_t) available);
    text = text.substr (0, text.find ('\0'));
    const auto firstMarkup = text.find_first_not_of (" \t\r\n");

    for (auto at = text.find ("<?"); at != std::string_view::npos; at = text.find ("<?", at + 1))
        if (at != firstMarkup)
            return false;

    return text.find ("<!DOCTYPE") == std::string_view::npos;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout TarsiverAudioProcessor::createParameterLayout()
{
    struct Definition
    {
        const char* id;
        const char* name;
        bool defaultValue;
    };

    static constexpr Definition definitions[] = {
        { "freeze", "Freeze", false }, { "mid", "Mid", true },  { "side", "Side", false },
        { "three", "3s", true },       { "fifteen", "15s", false }, { "eco", "Eco", false },
        { "lin", "Lin", true },
    };

    std::vector<std::unique_ptr<juce::AudioParameterBool>> parameters;

    for (const auto& d : definitions)
        parameters.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { d.id, 0 }, d.name,
                                                                           d.defaultValue));

    return { parameters.begin(), parameters.end() };
}

void TarsiverAudioProcessor::setWaveformsRunning (bool shouldRun) noexcept
{
    for (int i = 0; i < numAnalysers; ++i)
    {
        analysers3s[i].setWaveformRunning (shouldRun);
        analysers15s[i].setWaveformRunning (shouldRun);
    }
}

void TarsiverAudioProcessor::updateFromParameters()
{
    setWaveformsRunning (valueTreeState.getRawParameterValue ("freeze")->load() == 0.0f);

    if (valueTreeState.getRawParameterValue ("eco")->load() != 0.0f)
        processingMode.store (ProcessingMode::iirBandSplit, std::memory_order_relaxed);
    else if (valueTreeState.getRawParameterValue ("lin")->load() != 0.0f)
        processingMode.store (ProcessingMode::firBandSplit, std::memory_order_relaxed);
}

void TarsiverAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // (int) newValue != 0, without the undefined conversion of a NaN or huge value.
    const bool truncatesToNonZero = std::abs (newValue) >= 1.0f;

    if (parameterID == "freeze")
        setWaveformsRunning (newValue == 0.0f);
    else if (parameterID == "eco" && truncatesToNonZero)
        processingMode.store (ProcessingMode::iirBandSplit, std::memory_order_relaxed);
    else if (parameterID == "lin" && truncatesToNonZero)
        processingMode.store (ProcessingMode::firBandSplit, std::memory_order_relaxed);
}

void TarsiverAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = valueTreeState.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TarsiverAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! isSafeToParse (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (valueTreeState.state.getType()))
        return;

    valueTreeState.replaceState (makeRestorableState (valueTreeState, juce::ValueTree::fromXml (*xml)));
}
