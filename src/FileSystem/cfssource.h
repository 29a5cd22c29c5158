#pragma once
// The bytes a file-system reader may look at: a source read through the
// device layer, or bytes in memory (tests, fuzzing, and later clusters the
// scan has read anyway).

#include <cstdint>
#include <string>
#include <vector>

struct KVBCIOSystemDevice;

class CFsSource
{
public:
    virtual ~CFsSource() = default;
    virtual int64_t mfSize() const = 0;
    // True only when all i64Length bytes at i64Offset were read; a range
    // outside [0, mfSize()) is refused without reading.
    virtual bool mfRead(int64_t i64Offset, void *pBuffer, int64_t i64Length) = 0;
};

class CFsDeviceSource : public CFsSource
{
public:
    CFsDeviceSource() = default;
    ~CFsDeviceSource() override;
    CFsDeviceSource(const CFsDeviceSource &) = delete;
    CFsDeviceSource &operator=(const CFsDeviceSource &) = delete;

    // Opens a disk, volume or image read-only; false when it cannot be read.
    bool mfOpen(const std::string &strPath);
    int64_t mfSize() const override { return m_i64Size; }
    bool mfRead(int64_t i64Offset, void *pBuffer, int64_t i64Length) override;

private:
    KVBCIOSystemDevice *m_pDevice = nullptr;
    int64_t m_i64Size = 0;
};

class CFsMemorySource : public CFsSource
{
public:
    // The bytes must outlive the source.
    CFsMemorySource(const unsigned char *pData, int64_t i64Length)
        : m_pData(pData)
        , m_i64Length(i64Length)
    {
    }
    int64_t mfSize() const override { return m_i64Length; }
    bool mfRead(int64_t i64Offset, void *pBuffer, int64_t i64Length) override;

private:
    const unsigned char *m_pData;
    int64_t m_i64Length;
};
