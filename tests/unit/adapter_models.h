// Lines of adapter models for the tests, built from the message records.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "lsi/records.h"

namespace models {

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

struct Facts {
    int version = 0x0105, maxDevices = 8, maxBuses = 0, product = 0x2000, ioc = 0;
    unsigned fw = 0x01170000, fw16 = 0x0117;
    int portMaxDevices = 8, scsiId = 63;
};

inline std::string facts(const Facts& f = {})
{
    mpt::IOCFactsReply_t r;
    r.MsgVersion = mpt::u16(f.version);
    r.header.Function = 3;
    r.header.MsgLength = 20;
    r.IOCNumber = mpt::u8(f.ioc);
    r.MaxDevices = mpt::u8(f.maxDevices);
    r.MaxBuses = mpt::u8(f.maxBuses);
    r.ProductID = mpt::u16(f.product);
    r.FWVersion = f.fw;
    r.Reserved_0101_FWVersion = mpt::u16(f.fw16);
    mpt::PortFactsReply_t p;
    p.header.Function = 5;
    p.header.MsgLength = 10;
    p.MaxDevices = mpt::u16(f.portMaxDevices);
    p.PortSCSIID = mpt::u16(f.scsiId);
    p.PortType = f.product == 0x1000 ? 0x10 : f.product == 0x2000 ? 0x30 : 0x01;
    return "register 0 20000000\niocfacts " + hex(r.encode()) + "\nportfacts " + hex(p.encode()) + "\n";
}

// A page of `size` bytes with its header (extended when type > 15).
inline std::vector<unsigned char> page(int type, int number, std::size_t size, int attribute = 0)
{
    std::vector<unsigned char> b(size);
    b[2] = mpt::u8(number);
    if (type > 15) {
        b[3] = mpt::u8(0x0F | attribute << 4);
        mpt::put16(&b[4], mpt::u16(size / 4));
        b[6] = mpt::u8(type);
    } else {
        b[1] = mpt::u8(size / 4);
        b[3] = mpt::u8(type | attribute << 4);
    }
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
    auto p = page(1, 0, 28);
    mpt::put16(&p[12], mpt::u16(vendor));
    mpt::put16(&p[14], mpt::u16(device));
    p[16] = mpt::u8(revision);
    return config(0, p);
}

inline std::string sas_device(int bus, int target, bool sata)
{
    auto p = page(0x12, 0, 36);
    p[26] = mpt::u8(target);
    p[27] = mpt::u8(bus);
    mpt::put32(&p[28], sata ? 0x480 : 0x400);
    return config(0x10000000u + unsigned(bus) * 256 + unsigned(target), p);
}

inline std::string fc_device(int index, unsigned high, unsigned low, unsigned did)
{
    auto p = page(6, 0, 36);
    mpt::put32(&p[12], low);
    mpt::put32(&p[16], high);
    mpt::put32(&p[20], did);
    return config(0x01000000u + unsigned(index), p);
}

// Standard INQUIRY answer: device type byte and ANSI version.
inline std::string inquiry(int bus, int target, int lun, int byte0 = 0, int version = 5)
{
    std::vector<unsigned char> b(36);
    b[0] = mpt::u8(byte0);
    b[2] = mpt::u8(version);
    b[4] = 31;
    std::string text = "ATA     TEST DISK       1.00";
    for (std::size_t i = 0; i < text.size(); ++i)
        b[8 + i] = mpt::u8(text[i]);
    return "target " + std::to_string(bus) + " " + std::to_string(target) + " " + std::to_string(lun) + " inquiry " +
           hex(b) + "\n";
}

// A SMART page whose attribute 194 reads `temperature`.
inline std::string sata_smart(int bus, int target, int temperature)
{
    std::vector<unsigned char> b(512);
    b[0] = 0x10;
    b[2] = 194;
    b[3] = 0x22;
    b[5] = 100;
    b[6] = 100;
    b[7] = mpt::u8(temperature);
    return "sata " + std::to_string(bus) + " " + std::to_string(target) + " smart " + hex(b) + "\n";
}

}  // namespace models
