// Arbitrary bytes as a saved state: restoring must never crash, leak or misbehave, and must leave
// every parameter on or off, with a state that saves and restores to the same values.
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// One processor for the whole run: making one starts eight convolution loader threads.
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    TarsiverAudioProcessor processor;
};

Fixture* fixture = nullptr;

void check (bool condition)
{
    if (! condition)
        std::abort();
}

void checkAllOnOrOff (TarsiverAudioProcessor& p, float* rawValues)
{
    int i = 0;

    for (auto* parameter : p.getParameters())
    {
        const auto& id = static_cast<juce::RangedAudioParameter*> (parameter)->paramID;
        const float value = parameter->getValue();
        const float raw = p.valueTreeState.getRawParameterValue (id)->load();
        check (value == 0.0f || value == 1.0f);
        check (raw == value);
        rawValues[i++] = raw;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static Fixture instance;
    fixture = &instance;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = fixture->processor;
    p.setStateInformation (data, (int) std::min<std::size_t> (size, INT_MAX));

    float restored[7] {}, reloaded[7] {};
    checkAllOnOrOff (p, restored);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    check (saved.getSize() > 9 && std::memcmp (saved.getData(), "VC2!", 4) == 0);
    check (saved[saved.getSize() - 1] == 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    check (xml != nullptr && xml->getTagName() == "PARAMETERS" && xml->getNumChildElements() == 7);

    p.setStateInformation (saved.getData(), (int) saved.getSize());
    checkAllOnOrOff (p, reloaded);
    check (std::memcmp (restored, reloaded, sizeof (restored)) == 0);
    return 0;
}
