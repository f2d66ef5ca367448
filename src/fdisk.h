// The fdisk partition table of a disk, as one short text of type names.
#pragma once

#include <span>
#include <string>

// Reads the master boot record of the whole-disk node `Dev` and sets
// `part_type` to the type name of every used partition entry, each followed
// by a blank, with "None " added when the first entry is vacant. `Dfltdev`
// names the disk in messages. Returns 0, or 1 with `part_type` unchanged.
int fdisk(int Dev, const std::string& Dfltdev, std::string& part_type);

// The partition text of a master boot record `sector`, as fdisk gives it for
// a disk with usable geometry: the used entries packed in on-disk order, none
// without the 0xAA55 signature.
std::string fdisk_type_text(std::span<const unsigned char, 512> sector);
