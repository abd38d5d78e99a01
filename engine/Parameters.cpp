// The seven on/off parameters, how the engine follows them, and the saved state.
#include "PluginProcessor.h"
#include "StateReader.h"

#include <cmath>

namespace
{
// The tree handed to the parameter state: one "PARAM" entry per parameter. Those the restored tree
// names come first, in the order it first names them, with the last value it gives, snapped to 0
// or 1 as the parameter itself snaps; an entry without a number, and a parameter without an entry,
// keep the current value. Left to itself the framework would store a NaN as a parameter's value,
// reset a parameter without an entry or value to its default, and carry foreign attributes,
// children and the root tag's spelling into the next saved state.
class RestorableState
{
public:
    explicit RestorableState (const juce::AudioProcessorValueTreeState& p) : parameters (p), tree (p.state.getType()) {}

    // One entry of the restored tree: its id and the number its value reads as (NaN: none).
    void add (const juce::String& id, double value)
    {
        if (parameters.getParameter (id) == nullptr)
            return;

        const auto number = (float) value;
        const float current = parameters.getRawParameterValue (id)->load();
        const float snapped = std::isnan (number) ? current : (number >= 0.5f ? 1.0f : 0.0f);

        auto target = tree.getChildWithProperty (idProperty, id);

        if (! target.isValid())
        {
            target = juce::ValueTree (paramType);
            target.setProperty (idProperty, id, nullptr);
            tree.appendChild (target, nullptr);
        }

        target.setProperty (valueProperty, snapped, nullptr);
    }

    // The framework resets a parameter without an entry to its default; it keeps its value here.
    juce::ValueTree complete()
    {
        for (auto* parameter : parameters.processor.getParameters())
        {
            const auto& id = static_cast<juce::RangedAudioParameter*> (parameter)->paramID;

            if (! tree.getChildWithProperty (idProperty, id).isValid())
            {
                const float current = parameters.getRawParameterValue (id)->load();
                tree.appendChild (juce::ValueTree (paramType, { { idProperty, id }, { valueProperty, current } }),
                                  nullptr);
            }
        }

        return tree;
    }

private:
    inline static const juce::Identifier paramType { "PARAM" }, idProperty { "id" }, valueProperty { "value" };

    const juce::AudioProcessorValueTreeState& parameters;
    juce::ValueTree tree;
};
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
        { "freeze", "Freeze", false }, { "mid", "Mid", true },  { "side", "Side", false }, { "three", "3s", true },
        { "fifteen", "15s", false },   { "eco", "Eco", false }, { "lin", "Lin", true },
    };

    std::vector<std::unique_ptr<juce::AudioParameterBool>> parameters;

    for (const auto& d : definitions)
        parameters.push_back (
            std::make_unique<juce::AudioParameterBool> (juce::ParameterID { d.id, 0 }, d.name, d.defaultValue));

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
    RestorableState restored (valueTreeState);

    if (StateReader::read (data, sizeInBytes, valueTreeState.state.getType().toString(),
                           [&restored] (const juce::String& id, double value) { restored.add (id, value); }))
        valueTreeState.replaceState (restored.complete());
}
