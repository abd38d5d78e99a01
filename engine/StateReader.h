#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string_view>

// Reads the parameter entries of a saved-state block as the framework writes it (copyXmlToBinary):
// "VC2!", the byte count n of the text as a little-endian 32-bit integer, n bytes of UTF-8 XML and
// a zero byte. The header is read here within the block's bounds and the XML by expat; nothing of
// the block reaches the framework's own XML parser, which was not made for hostile input.
namespace StateReader
{
// One "PARAM" element directly inside the root, in document order: its "id" (empty when it has
// none) and the number its "value" reads as (NaN when it has none), both as the framework's
// ValueTree::fromXml and var make them of the attributes' text.
using EntryCallback = std::function<void (const juce::String& id, double value)>;

// True when the block holds a well-formed tree whose root tag equals rootTag ignoring case (as
// juce::XmlElement::hasTagName compares). onEntry may have been called when it returns false.
// Refused: a block shorter than 9 bytes, another magic, a length of 0 or less, text that is not
// well-formed, a document type (and with it every entity declaration and expansion).
bool read (const void* data, int sizeInBytes, juce::StringRef rootTag, const EntryCallback& onEntry);

// The XML text of a block: min (n, sizeInBytes - 8) bytes from offset 8, up to the first zero
// byte, as the framework takes it; empty when the header refuses the block.
std::string_view textOf (const void* data, int sizeInBytes);

// The number that juce::String::getDoubleValue reads from the start of a zero-terminated UTF-8
// text, the same to the bit, except that the exponent is summed in 64 bits where the framework
// overflows an int (an exponent of ten digits or more).
double readNumber (const char* utf8Text);
} // namespace StateReader
