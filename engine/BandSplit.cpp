// The eight-band split: crossover design and the band-filtering step of processBlock.
#include "BandSplit.h"

#include "PluginProcessor.h"

// Not designed yet: the crossovers are stored, and every band keeps its full-band copy.
void TarsiverAudioProcessor::setCrossovers (float f0, float f1, float f2, float f3, float f4, float f5, float f6)
{
    const float frequencies[numCrossovers] { f0, f1, f2, f3, f4, f5, f6 };
    std::copy (std::begin (frequencies), std::end (frequencies), std::begin (crossoverFrequencies));
}

void TarsiverAudioProcessor::filterBands (int) {}
