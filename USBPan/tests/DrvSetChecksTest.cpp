// Range checks and factory values of the panel's settings record.
#include "USBPan/PanelSettings.h"

#include "platform/testmain/case_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

DrvSet Factory()
{
    DrvSet record;
    std::memset(&record, 0xA5, sizeof(record));
    FillFactoryDrvSet(&record);
    return record;
}

TEST(FactoryDrvSetTest, WritesEveryByteWithTheFactoryValues)
{
    const DrvSet record = Factory();
    EXPECT_EQ(record.wheelStep, 1u);
    EXPECT_EQ(record.toggleFlag, 0u);
    EXPECT_EQ(record.modeIndex, 1u);
    EXPECT_EQ(record.block.sampleRate, 44100u);
    EXPECT_EQ(record.block.latency, 256u);
    EXPECT_EQ(record.block.bufferNumber, 4u);
    for (const StripState* pair : {record.block.endpointStrips, record.deviceStrips}) {
        EXPECT_EQ(pair[STRIP_OUTPUT].mute, 0u);
        EXPECT_EQ(pair[STRIP_OUTPUT].left, 128u);
        EXPECT_EQ(pair[STRIP_OUTPUT].right, 128u);
        EXPECT_EQ(pair[STRIP_INPUT].mute, 0u);
        EXPECT_EQ(pair[STRIP_INPUT].left, 80u);
        EXPECT_EQ(pair[STRIP_INPUT].right, 80u);
    }
    // Everything the table does not name is 0, whatever was there before.
    DrvSet named;
    std::memset(&named, 0, sizeof(named));
    named.wheelStep = record.wheelStep;
    named.modeIndex = record.modeIndex;
    named.block.sampleRate = record.block.sampleRate;
    named.block.latency = record.block.latency;
    named.block.bufferNumber = record.block.bufferNumber;
    std::memcpy(named.block.endpointStrips, record.block.endpointStrips,
                sizeof(named.block.endpointStrips));
    std::memcpy(named.deviceStrips, record.deviceStrips, sizeof(named.deviceStrips));
    EXPECT_EQ(std::memcmp(&named, &record, sizeof(record)), 0);
}

struct FieldCase
{
    const char* name;
    std::function<void(DrvSet&)> set;
    std::function<uint32_t(const DrvSet&)> get;
    uint32_t expected;
};
Q57_PRINT_CASE_AS_NAME(FieldCase)

#define FIELD(field) [](const DrvSet& r) { return r.field; }
#define SET(field, value) [](DrvSet& r) { r.field = value; }

const FieldCase kValidateCases[] = {
    {"BufferNumber1Becomes4", SET(block.bufferNumber, 1), FIELD(block.bufferNumber), 4},
    {"BufferNumber6Becomes4", SET(block.bufferNumber, 6), FIELD(block.bufferNumber), 4},
    {"BufferNumber2Stays", SET(block.bufferNumber, 2), FIELD(block.bufferNumber), 2},
    {"BufferNumber5Stays", SET(block.bufferNumber, 5), FIELD(block.bufferNumber), 5},
    {"Latency100Becomes256", SET(block.latency, 100), FIELD(block.latency), 256},
    {"Latency2048Becomes256", SET(block.latency, 2048), FIELD(block.latency), 256},
    {"Latency32Stays", SET(block.latency, 32), FIELD(block.latency), 32},
    {"Latency1024Stays", SET(block.latency, 1024), FIELD(block.latency), 1024},
    {"Rate32000Becomes44100", SET(block.sampleRate, 32000), FIELD(block.sampleRate), 44100},
    {"Rate96000Stays", SET(block.sampleRate, 96000), FIELD(block.sampleRate), 96000},
    {"Mode4Becomes1", SET(modeIndex, 4), FIELD(modeIndex), 1},
    {"Mode3Stays", SET(modeIndex, 3), FIELD(modeIndex), 3},
    // What the driver's check leaves alone.
    {"WheelStepPasses", SET(wheelStep, 7), FIELD(wheelStep), 7},
    {"MutePasses", SET(deviceStrips[STRIP_INPUT].mute, 9), FIELD(deviceStrips[STRIP_INPUT].mute),
     9},
};

class ValidateDrvSetTest : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(ValidateDrvSetTest, BringsTheFieldIntoRange)
{
    DrvSet record = Factory();
    GetParam().set(record);
    ValidateDrvSet(&record);
    EXPECT_EQ(GetParam().get(record), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, ValidateDrvSetTest, ::testing::ValuesIn(kValidateCases),
                         sim::CaseName());

const FieldCase kStoredCases[] = {
    {"OutputLevelAbove128Is128", SET(deviceStrips[STRIP_OUTPUT].left, 200),
     FIELD(deviceStrips[STRIP_OUTPUT].left), 128},
    {"OutputLevel128Stays", SET(deviceStrips[STRIP_OUTPUT].right, 128),
     FIELD(deviceStrips[STRIP_OUTPUT].right), 128},
    {"InputLevelAbove104Is104", SET(deviceStrips[STRIP_INPUT].right, 105),
     FIELD(deviceStrips[STRIP_INPUT].right), 104},
    {"HugeInputLevelIs104", SET(deviceStrips[STRIP_INPUT].left, 0xFFFFFFFF),
     FIELD(deviceStrips[STRIP_INPUT].left), 104},
    {"InputLevel0Stays", SET(deviceStrips[STRIP_INPUT].left, 0),
     FIELD(deviceStrips[STRIP_INPUT].left), 0},
    {"MuteFlag9Is1", SET(deviceStrips[STRIP_INPUT].mute, 9), FIELD(deviceStrips[STRIP_INPUT].mute),
     1},
    {"MuteFlag0Stays", SET(deviceStrips[STRIP_OUTPUT].mute, 0),
     FIELD(deviceStrips[STRIP_OUTPUT].mute), 0},
    {"MixFlag2Is1", SET(block.mixCh34ToCh12, 2), FIELD(block.mixCh34ToCh12), 1},
    {"WheelStep3Is1", SET(wheelStep, 3), FIELD(wheelStep), 1},
    {"WheelStep0Is1", SET(wheelStep, 0), FIELD(wheelStep), 1},
    {"WheelStep8Stays", SET(wheelStep, 8), FIELD(wheelStep), 8},
    {"WheelStep4Stays", SET(wheelStep, 4), FIELD(wheelStep), 4},
    {"RateStillChecked", SET(block.sampleRate, 1), FIELD(block.sampleRate), 44100},
};

class ValidateStoredDrvSetTest : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(ValidateStoredDrvSetTest, BringsTheFieldIntoRange)
{
    DrvSet record = Factory();
    GetParam().set(record);
    ValidateStoredDrvSet(&record);
    EXPECT_EQ(GetParam().get(record), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, ValidateStoredDrvSetTest, ::testing::ValuesIn(kStoredCases),
                         sim::CaseName());

TEST(ValidateStoredDrvSetTest, LeavesAnInRangeRecordAsItIs)
{
    DrvSet record = Factory();
    record.block.links[5].connected = 1;
    record.block.links[5].inputSource = -1;
    record.deviceStrips[STRIP_OUTPUT] = {1, 0, 128};
    record.deviceStrips[STRIP_INPUT] = {0, 104, 3};
    const DrvSet before = record;
    ValidateStoredDrvSet(&record);
    EXPECT_EQ(std::memcmp(&before, &record, sizeof(record)), 0);
}

} // namespace
