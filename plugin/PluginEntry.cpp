// The plug-in's glue: the processor that the framework's wrapper creates, and the editor that the
// processor opens. The engine and the processor are built without the editor; only here do they meet.
#include "PluginEditor.h"
#include "PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarsiverAudioProcessor();
}

juce::AudioProcessorEditor* TarsiverAudioProcessor::createEditor()
{
    return new TarsiverAudioProcessorEditor (*this, valueTreeState);
}
