// Arbitrary bytes as a saved state: restoring must never crash, leak or misbehave, and must leave
// every parameter on or off, with a state that saves and restores to the same values. Every number
// text of a "value" attribute is also read both by the plug-in and by the framework, which must agree.
#include "FrameworkNumbers.h"
#include "PluginProcessor.h"
#include "StateReader.h"

#include <juce_events/juce_events.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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

// The text of each value="..." in the input, read as a number by the plug-in and by the framework
// (where the framework's reading is defined: well-formed UTF-8, no exponent that overflows it).
void checkNumberTexts (std::string_view input)
{
    static constexpr std::string_view key ("value=\"");

    for (auto at = input.find (key); at != std::string_view::npos; at = input.find (key, at + 1))
    {
        const auto start = at + key.size();
        const std::string text (
            input.substr (start, input.find_first_of (std::string_view ("\"\0", 2), start) - start));

        if (! framework_numbers::isWellFormedUtf8 (text) || framework_numbers::exponentOverflowsTheFramework (text))
            continue;

        check (framework_numbers::sameDouble (StateReader::readNumber (text.c_str()),
                                              juce::String::fromUTF8 (text.c_str()).getDoubleValue()));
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

    // The saved state read back: one entry per parameter, each with the parameter's value.
    juce::StringArray ids;
    const bool accepted = StateReader::read (saved.getData(), (int) saved.getSize(), "PARAMETERS",
                                             [&] (const juce::String& id, double value)
                                             {
                                                 const auto* raw = p.valueTreeState.getRawParameterValue (id);
                                                 check (raw != nullptr && value == raw->load() && ! ids.contains (id));
                                                 ids.add (id);
                                             });
    check (accepted && ids.size() == 7);

    p.setStateInformation (saved.getData(), (int) saved.getSize());
    checkAllOnOrOff (p, reloaded);
    check (std::memcmp (restored, reloaded, sizeof (restored)) == 0);

    checkNumberTexts (std::string_view (reinterpret_cast<const char*> (data), size));
    return 0;
}
