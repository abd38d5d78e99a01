#pragma once

#include "SharedValue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Empties the rings of slot sums (numChannels x numSlots, resized only when that changes) and
// starts every channel at slot 0 with no values in it. Message thread, while no block runs.
inline void clearSlotRings (juce::AudioBuffer<float>& slots, int numChannels, int numSlots,
                            std::vector<int>& valuesInSlot, std::vector<int>& currentIndices)
{
    if (slots.getNumChannels() != numChannels || slots.getNumSamples() != numSlots)
        slots.setSize (numChannels, numSlots);

    slots.clear();
    valuesInSlot.assign ((size_t) numChannels, 0);
    currentIndices.assign ((size_t) numChannels, 0);
}

// Feeds one channel's ring of slot sums from the audio thread. The slot being filled is never
// read by the message thread, so its sum is kept here and stored when the slot completes and when
// the block ends; a completed slot is followed by the oldest one, cleared before its index is
// published (release), so a reader that acquires the index never counts a half-filled slot.
class SlotRingWriter
{
public:
    SlotRingWriter (float* ringSlots, int ringSize, int valuesPerSlot, int& publishedIndex, int valuesInSlot) noexcept
        : slots (ringSlots), numSlots (ringSize), samplesPerSlot (valuesPerSlot), currentIndex (publishedIndex),
          slot (publishedIndex), count (valuesInSlot), sum (shared::load (ringSlots[publishedIndex]))
    {}

    void add (float value) noexcept
    {
        sum = sum + value;

        if (++count >= samplesPerSlot)
        {
            shared::store (slots[slot], sum);

            if (++slot >= numSlots)
                slot = 0;

            shared::store (slots[slot], 0.0f);
            sum = 0.0f;
            shared::publish (currentIndex, slot);
            count = 0;
        }
    }

    // Stores the partial sum of the slot being filled; returns the values already in it.
    int finish() noexcept
    {
        shared::store (slots[slot], sum);
        return count;
    }

private:
    float* slots;
    int numSlots;
    int samplesPerSlot;
    int& currentIndex;
    int slot;
    int count;
    float sum;
};
