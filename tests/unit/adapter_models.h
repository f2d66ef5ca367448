// Lines of adapter models for the tests, built from the message records.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "mpi/records.h"

namespace models {

// Two lowercase digits a byte, without separators: 0x0a becomes 0a. The elements need to be
// unsigned bytes, since a negative char would widen to more than two digits.
template <class Bytes>
std::string hex(const Bytes& b)
{
    std::string out;
    char two[4];
    for (auto c : b) {
        std::snprintf(two, sizeof two, "%02x", unsigned(c));
        out += two;
    }
    return out;
}

// The product picks the port type that facts() writes: 0x1000 gives 0x10, 0x2000 gives 0x30,
// anything else 0x01.
struct Facts {
    int version = 0x0105, maxDevices = 8, maxBuses = 0, product = 0x2000, ioc = 0;
    unsigned fw = 0x01170000, fw16 = 0x0117;
    int portMaxDevices = 8, scsiId = 63;
};

// Returns three lines, the register line first, so a caller can cut it off at the first newline.
inline std::string facts(const Facts& f = {})
{
    mpi::IOCFactsReply_t r;
    r.MsgVersion = mpi::u16(f.version);
    r.header.Function = 3;
    r.header.MsgLength = 20;
    r.IOCNumber = mpi::u8(f.ioc);
    r.MaxDevices = mpi::u8(f.maxDevices);
    r.MaxBuses = mpi::u8(f.maxBuses);
    r.ProductID = mpi::u16(f.product);
    r.FWVersion = f.fw;
    r.Reserved_0101_FWVersion = mpi::u16(f.fw16);
    mpi::PortFactsReply_t p;
    p.header.Function = 5;
    p.header.MsgLength = 10;
    p.MaxDevices = mpi::u16(f.portMaxDevices);
    p.PortSCSIID = mpi::u16(f.scsiId);
    p.PortType = f.product == 0x1000 ? 0x10 : f.product == 0x2000 ? 0x30 : 0x01;
    return "register 0 20000000\niocfacts " + hex(mpi::encode(r)) + "\nportfacts " + hex(mpi::encode(p)) + "\n";
}

// A page of `size` bytes with its header (extended when type > 15).
inline std::vector<unsigned char> page(int type, int number, std::size_t size, int attribute = 0)
{
    // Both header forms count the length in 4-byte words, so a size that is no multiple of 4 is
    // rounded down. The short form keeps it in one byte, which ends at 1020 bytes.
    std::vector<unsigned char> b(size);
    if (type > 15) {
        mpi::ConfigExtendedPageHeader_t h;
        h.PageNumber = mpi::u8(number);
        // The type byte of an extended page is 0x0F with the attribute in the high four bits;
        // attribute 2 gives 0x2F, and the real type goes in ExtPageType.
        h.PageType = mpi::u8(0x0F | attribute << 4);
        h.ExtPageLength = mpi::u16(size / 4);
        h.ExtPageType = mpi::u8(type);
        mpi::encode_into(h, b);
    } else {
        mpi::ConfigPageHeader_t h;
        h.PageLength = mpi::u8(size / 4);
        h.PageNumber = mpi::u8(number);
        h.PageType = mpi::u8(type | attribute << 4);
        mpi::encode_into(h, b);
    }
    return b;
}

// A page record with its header as page() makes it.
template <class Page>
std::vector<unsigned char> page_of(Page p, int type)
{
    // The header is decoded into the record first, because encoding the whole record over the
    // buffer would otherwise replace it with the record's own header.
    auto b = page(type, 0, Page::size);
    p.Header = mpi::decode<decltype(p.Header)>(b);
    mpi::encode_into(p, b);
    return b;
}

inline std::string config(unsigned address, const std::vector<unsigned char>& p)
{
    char a[16];
    std::snprintf(a, sizeof a, "%x", address);
    return std::string("config ") + a + " " + hex(p) + "\n";
}

inline std::string ioc_page0(int device, int revision, int vendor = 0x1000)
{
    mpi::IOCPage0_t p;
    p.VendorID = mpi::u16(vendor);
    p.DeviceID = mpi::u16(device);
    p.RevisionID = mpi::u8(revision);
    return config(0, page_of(p, mpi::MPI_CONFIG_PAGETYPE_IOC));
}

inline std::string sas_device(int bus, int target, bool sata)
{
    mpi::SasDevicePage0_t p;
    p.TargetID = mpi::u8(target);
    p.Bus = mpi::u8(bus);
    p.DeviceInfo = sata ? 0x480 : 0x400;
    // Bus and target share the address: bus 0, target 4 gives 10000004.
    return config(0x10000000u + unsigned(bus) * 256 + unsigned(target),
                  page_of(p, mpi::MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE));
}

inline std::string fc_device(int index, unsigned high, unsigned low, unsigned did)
{
    mpi::FCDevicePage0_t p;
    p.WWPNLow = low;
    p.WWPNHigh = high;
    p.PortIdentifier = did;
    return config(0x01000000u + unsigned(index), page_of(p, mpi::MPI_CONFIG_PAGETYPE_FC_DEVICE));
}

// Standard INQUIRY answer: device type byte and ANSI version.
inline std::string inquiry(int bus, int target, int lun, int byte0 = 0, int version = 5)
{
    std::vector<unsigned char> b(36);
    b[0] = mpi::u8(byte0);
    b[2] = mpi::u8(version);
    // Additional length: the bytes after byte 4, 36 - 5 = 31. The 28 characters of text then fill
    // bytes 8 to 35.
    b[4] = 31;
    std::string text = "ATA     TEST DISK       1.00";
    for (std::size_t i = 0; i < text.size(); ++i)
        b[8 + i] = mpi::u8(text[i]);
    return "target " + std::to_string(bus) + " " + std::to_string(target) + " " + std::to_string(lun) + " inquiry " +
           hex(b) + "\n";
}

// A SMART page whose attribute 194 reads `temperature`.
inline std::string sata_smart(int bus, int target, int temperature)
{
    std::vector<unsigned char> b(512);
    b[0] = 0x10;
    // The first attribute entry starts at byte 2, its raw value at byte 7; a temperature of 31 is
    // written as 1f.
    b[2] = 194;
    b[3] = 0x22;
    b[5] = 100;
    b[6] = 100;
    b[7] = mpi::u8(temperature);
    return "sata " + std::to_string(bus) + " " + std::to_string(target) + " smart " + hex(b) + "\n";
}

}  // namespace models
