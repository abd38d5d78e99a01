#pragma once

// Saved-state blocks as the framework writes them (copyXmlToBinary), around any text.
#include <juce_core/juce_core.h>

#include <string>

namespace state_blocks
{
constexpr juce::uint32 magic = 0x21324356; // "VC2!"

// The magic, the text's byte count (plus lengthAdjustment, wrapping as 32 bits), the text and a
// zero byte.
inline juce::MemoryBlock block (const std::string& text, int lengthAdjustment = 0, juce::uint32 blockMagic = magic)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) blockMagic);
    out.writeInt ((int) ((juce::uint32) text.size() + (juce::uint32) lengthAdjustment));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock block (const juce::String& xml, int lengthAdjustment = 0, juce::uint32 blockMagic = magic)
{
    return block (xml.toStdString(), lengthAdjustment, blockMagic);
}
} // namespace state_blocks
