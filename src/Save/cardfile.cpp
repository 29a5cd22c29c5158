/*
 * Turns each card verdict into the short English word shown for it; NotChecked and CodingUnproved
 * both read "not checked".
 */
#include "Save/cardfile.h"

const char *cardVerdictName(ECardVerdict eVerdict)
{
    switch (eVerdict) {
    case ECardVerdict::Whole:
        return "whole";
    case ECardVerdict::NotChecked:
        return "not checked";
    case ECardVerdict::Empty:
        return "empty";
    case ECardVerdict::ExtentsBroken:
        return "broken chain";
    case ECardVerdict::TooLarge:
        return "too large";
    case ECardVerdict::Unreadable:
        return "unreadable";
    case ECardVerdict::NotPicture:
        return "other bytes";
    case ECardVerdict::Damaged:
        return "damaged";
    case ECardVerdict::CodingUnproved:
        return "not checked";
    }
    // Every enumerator returns inside the switch, so only a value cast from outside the enum
    // reaches this line.
    return "?";
}
