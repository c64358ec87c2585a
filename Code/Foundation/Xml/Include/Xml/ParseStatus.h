#pragma once
// Parse status codes (four ASCII letters, first letter in the most significant byte) and the
// parse options of xml::Document::Parse.

#include "Core/Text/String.h"

namespace xml
{
    // The code of four letters, the first in the most significant byte ("ATDP" is 0x41544450).
    constexpr u32 FourLetterCode(const char (&letters)[5])
    {
        return (static_cast<u32>(static_cast<u8>(letters[0])) << 24) | (static_cast<u32>(static_cast<u8>(letters[1])) << 16) |
               (static_cast<u32>(static_cast<u8>(letters[2])) << 8) | static_cast<u32>(static_cast<u8>(letters[3]));
    }

    // Outcome of a parse: Ok (0) or a four-letter failure code. Codes the parser never returns
    // belong to the shared status vocabulary.
    enum class ParseStatus : u32
    {
        Ok = 0,
        ATDP = FourLetterCode("ATDP"), // duplicate attribute
        ATIV = FourLetterCode("ATIV"), // attribute name is invalid
        ATME = FourLetterCode("ATME"), // missing equals sign
        ATMQ = FourLetterCode("ATMQ"), // missing quote
        AVVI = FourLetterCode("AVVI"), // attribute value is invalid
        CART = FourLetterCode("CART"), // content after the root
        CBRT = FourLetterCode("CBRT"),
        CDMF = FourLetterCode("CDMF"),
        CDUN = FourLetterCode("CDUN"), // CDATA section not closed
        CMIS = FourLetterCode("CMIS"), // "--" inside a comment
        CMMF = FourLetterCode("CMMF"),
        CMUN = FourLetterCode("CMUN"), // comment not closed
        CRIV = FourLetterCode("CRIV"), // character reference is invalid
        CROR = FourLetterCode("CROR"), // character reference out of range
        DCIN = FourLetterCode("DCIN"), // XML declaration is invalid
        DCPS = FourLetterCode("DCPS"), // XML declaration in the wrong position
        DCVR = FourLetterCode("DCVR"), // version missing or invalid
        ENMF = FourLetterCode("ENMF"), // entity reference is malformed
        ENU8 = FourLetterCode("ENU8"),
        ENUK = FourLetterCode("ENUK"), // unknown entity
        ENUS = FourLetterCode("ENUS"),
        MULT = FourLetterCode("MULT"), // multiple root elements
        NEST = FourLetterCode("NEST"), // nested too deep
        NMEM = FourLetterCode("NMEM"),
        NMIC = FourLetterCode("NMIC"),
        NMRP = FourLetterCode("NMRP"),
        NORT = FourLetterCode("NORT"), // no root element
        NSDU = FourLetterCode("NSDU"),
        NSIV = FourLetterCode("NSIV"),
        NSUN = FourLetterCode("NSUN"),
        PFRS = FourLetterCode("PFRS"),
        PIIV = FourLetterCode("PIIV"), // processing instruction is invalid
        PIUN = FourLetterCode("PIUN"), // processing instruction not closed
        SYNT = FourLetterCode("SYNT"),
        TAIV = FourLetterCode("TAIV"), // tag name is invalid
        TAMS = FourLetterCode("TAMS"), // start and end tags do not match
        TAUC = FourLetterCode("TAUC"), // unexpected closing tag
        TAUN = FourLetterCode("TAUN"), // tag not closed
        UNEF = FourLetterCode("UNEF"), // unexpected end of the text
    };

    // The fixed English text of a status ("Unknown error" for values outside the table); static.
    core::StringView StatusText(ParseStatus status);

    // Options of one parse; all off by default.
    struct ParseOptions
    {
        bool keepWhitespaceText = false;         // keep text nodes holding only white space
        bool skipComments = false;               // parse comments but create no nodes
        bool skipProcessingInstructions = false; // parse processing instructions but create no nodes
    };
} // namespace xml
