// The seven on/off parameters, how the engine follows them, and the saved state.
#include "PluginProcessor.h"

#include <cmath>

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
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    if (xml->hasTagName (valueTreeState.state.getType()))
        valueTreeState.replaceState (juce::ValueTree::fromXml (*xml));
}
