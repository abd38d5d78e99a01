// For programs built on the processor without the editor (processor tests, real-time tests, the
// state fuzzer): the processor's editor is made by the plug-in's glue, so here it has none to open.
#include "PluginProcessor.h"

juce::AudioProcessorEditor* TarsiverAudioProcessor::createEditor()
{
    return nullptr;
}
