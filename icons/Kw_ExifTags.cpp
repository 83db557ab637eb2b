/*
 * Turns EXIF tag numbers into names and, for some tags, coded values into readable text. Each
 * directory kind and each camera maker's note has its own table, because the same number means
 * different things in each: 0x0001 is GPSLatitudeRef in one and InteroperabilityIndex in another.
 * A row holds a number and a name, and may add a value map or the decoding function to use. The
 * parser reaches the tables through the references defined near the end, and the helper functions
 * look up rows and map texts. All of it is constant data, so parses share it without changing it,
 * and the caller must pick the right table before any lookup.
 */
#include "icons/Kw_ExifTags.h"

#include "icons/Kw_Exif.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <iterator>
#include <optional>

namespace Kw_Exif {

// Expands to two initializers, the array and its entry count, so one use fills both the map and
// the size field of a row. std::size takes the count from the array's type, so a map can grow
// without touching its rows, and a plain pointer passed by mistake does not compile.
#define KW_MAP(m) m, int(std::size(m))

namespace {

// Exif 2.2 value maps.
const MapEntry kCompression[] = {
    {1, "Uncompressed"}, {2, "CCITT 1D"}, {3, "T4/Group 3 Fax"}, {4, "T6/Group 4 Fax"},
    {5, "LZW"}, {6, "JPEG (old-style)"}, {7, "JPEG"}, {8, "Adobe Deflate"},
    {9, "JBIG B&W"}, {10, "JBIG Color"}, {32766, "Next"}, {32769, "Epson ERF Compressed"},
    {32771, "CCIRLEW"}, {32773, "PackBits"}, {32809, "Thunderscan"}, {32895, "IT8CTPAD"},
    {32896, "IT8LW"}, {32897, "IT8MP"}, {32898, "IT8BL"}, {32908, "PixarFilm"},
    {32909, "PixarLog"}, {32946, "Deflate"}, {32947, "DCS"}, {34661, "JBIG"},
    {34676, "SGILog"}, {34677, "SGILog24"}, {34712, "JPEG 2000"}, {34713, "Nikon NEF Compressed"},
    {65000, "Kodak DCR Compressed"}, {65535, "Pentax PEF Compressed"},
};
const MapEntry kResolutionUnit[] = {{1, "Not Absolute"}, {2, "Pixels/Inch"}, {3, "Pixels/Centimeter"}};
// Shared by tag 0x0213 of the main table and by the preview row with the same number in
// kNikonNewerTags, so a changed text shows up in both.
const MapEntry kYCbCrPositioning[] = {{1, "Centered"}, {2, "Co-sited"}};
const MapEntry kExposureProgram[] = {
    {0, "Unidentified"}, {1, "Manual"}, {2, "Program Normal"}, {3, "Aperture Priority"},
    {4, "Shutter Priority"}, {5, "Program Creative"}, {6, "Program Action"},
    {7, "Portrait Mode"}, {8, "Landscape Mode"},
};
// Names one component, not a whole arrangement: the tag stores one code per channel, so the codes
// 1, 2, 3 stand for Y, Cb and Cr in turn.
const MapEntry kComponentsConfiguration[] = {
    {0, ""}, {1, "Y"}, {2, "Cb"}, {3, "Cr"}, {4, "Red"}, {5, "Green"}, {6, "Blue"},
};
// The codes run from 0 to 6 and then jump to 255, the catch-all. A value in the gap, such as 7,
// has no text.
const MapEntry kMeteringMode[] = {
    {0, "Unidentified"}, {1, "Average"}, {2, "CenterWeightedAverage"}, {3, "Spot"},
    {4, "MultiSpot"}, {5, "Pattern"}, {6, "Partial"}, {255, "other"},
};
// The codes have gaps (5 to 8, 16, and 25 to 254), so the map is searched by value; the position
// of an entry in the array says nothing about its code.
const MapEntry kLightSource[] = {
    {0, "Unknown"}, {1, "Daylight"}, {2, "Fluorescent"}, {3, "Tungsten"}, {4, "Flash"},
    {9, "Fine Weather"}, {10, "Cloudy Weather"}, {11, "Shade"}, {12, "Daylight Fluorescent"},
    {13, "Day White Fluorescent"}, {14, "Cool White Fluorescent"}, {15, "White Fluorescent"},
    {17, "Standard Light A"}, {18, "Standard Light B"}, {19, "Standard Light C"},
    {20, "D55"}, {21, "D65"}, {22, "D75"}, {23, "D50"}, {24, "ISO Studio Tungsten"},
    {255, "other light source"},
};
// The stored number is a set of bits, but the map matches it as a whole. Bit 0 means fired, so 9
// is 8 + 1 (forced on, fired) and 25 is 24 + 1 (auto, fired), while 16 and 24 are the same modes
// without firing. A combination that is not listed, such as 65, gets no text, so a new one needs
// an entry of its own.
const MapEntry kFlash[] = {
    {0, "No"}, {1, "Fired"}, {5, "Fired (?)"}, {7, "Fired (!)"}, {9, "Fill Fired"},
    {13, "Fill Fired (?)"}, {15, "Fill Fired (!)"}, {16, "Off"}, {24, "Auto Off"},
    {25, "Auto Fired"}, {29, "Auto Fired (?)"}, {31, "Auto Fired (!)"}, {32, "Not Available"},
};
// 65535 is the unsigned reading of a 16-bit field with all bits set. Read as signed it would be -1
// and match nothing here.
const MapEntry kColorSpace[] = {{1, "sRGB"}, {2, "Adobe RGB"}, {65535, "Uncalibrated"}};
const MapEntry kSensingMethod[] = {
    {1, "Not defined"}, {2, "One-chip color area"}, {3, "Two-chip color area"},
    {4, "Three-chip color area"}, {5, "Color sequential area"}, {7, "Trilinear"},
    {8, "Color sequential linear"},
};
// The codes are numeric byte values: a digital camera stores the byte 3, not the character '3',
// which would arrive as 51 and find no entry.
const MapEntry kFileSource[] = {{1, "Film Scanner"}, {2, "Reflection Print Scanner"}, {3, "Digital Camera"}};
const MapEntry kSceneType[] = {{1, "Directly Photographed"}};
const MapEntry kCustomRendered[] = {{0, "Normal"}, {1, "Custom"}};
const MapEntry kExposureMode[] = {{0, "Auto Exposure"}, {1, "Manual Exposure"}, {2, "Auto Bracket"}};
const MapEntry kWhiteBalance[] = {{0, "Auto"}, {1, "Manual"}};
const MapEntry kSceneCaptureType[] = {{0, "Standard"}, {1, "Landscape"}, {2, "Portrait"}, {3, "Night)"}};
const MapEntry kGainControl[] = {
    {0, "None"}, {1, "Low gain up"}, {2, "High gain up"}, {3, "Low gain down"}, {4, "High gain down"},
};
// Used by Contrast and Sharpness in the main table and by Sharpness in kCasioTags. A change to
// suit one of them changes the others too.
const MapEntry kNormalSoftHard[] = {{0, "Normal"}, {1, "Soft"}, {2, "Hard"}};
// Differs from kNormalSoftHard only in its words: code 1 is "Low" here and "Soft" there.
// Saturation uses it in the main table, and both Contrast and Saturation use it in kCasioTags.
const MapEntry kNormalLowHigh[] = {{0, "Normal"}, {1, "Low"}, {2, "High"}};

} // namespace

// The names become the second half of the result keys, so they are part of the interface: callers
// ask for "EXIF DateTimeOriginal" (0x9003) and "Image Orientation" (0x0112), and renaming either
// row would make those lookups come back empty. Orientation has no map, so its value has no text
// here and is seen as a number such as 6. Rows that name a decoder pass nullptr and 0 for the map,
// because the decoder comes after those two fields. The rows 0x8769, 0x8825 and 0xA005 name the
// entries that point to the EXIF, GPS and Interoperability sub-directories.
static const TagTable kExifTags = {
    {0x0100, "ImageWidth"},
    {0x0101, "ImageLength"},
    {0x0102, "BitsPerSample"},
    {0x0103, "Compression", KW_MAP(kCompression)},
    {0x0106, "PhotometricInterpretation"},
    {0x0107, "Thresholding"},
    {0x010A, "FillOrder"},
    {0x010D, "DocumentName"},
    {0x010E, "ImageDescription"},
    {0x010F, "Make"},
    {0x0110, "Model"},
    {0x0111, "StripOffsets"},
    {0x0112, "Orientation"},
    {0x0115, "SamplesPerPixel"},
    {0x0116, "RowsPerStrip"},
    {0x0117, "StripByteCounts"},
    {0x011A, "XResolution"},
    {0x011B, "YResolution"},
    {0x011C, "PlanarConfiguration"},
    {0x011D, "PageName", nullptr, 0, Decoder::MakeString},
    {0x0128, "ResolutionUnit", KW_MAP(kResolutionUnit)},
    {0x012D, "TransferFunction"},
    {0x0131, "Software"},
    {0x0132, "DateTime"},
    {0x013B, "Artist"},
    {0x013E, "WhitePoint"},
    {0x013F, "PrimaryChromaticities"},
    {0x0156, "TransferRange"},
    {0x0200, "JPEGProc"},
    {0x0201, "JPEGInterchangeFormat"},
    {0x0202, "JPEGInterchangeFormatLength"},
    {0x0211, "YCbCrCoefficients"},
    {0x0212, "YCbCrSubSampling"},
    {0x0213, "YCbCrPositioning", KW_MAP(kYCbCrPositioning)},
    {0x0214, "ReferenceBlackWhite"},
    {0x4746, "Rating"},
    {0x828D, "CFARepeatPatternDim"},
    {0x828E, "CFAPattern"},
    {0x828F, "BatteryLevel"},
    {0x8298, "Copyright"},
    {0x829A, "ExposureTime"},
    {0x829D, "FNumber"},
    {0x83BB, "IPTC/NAA"},
    {0x8769, "ExifOffset"},
    {0x8773, "InterColorProfile"},
    {0x8822, "ExposureProgram", KW_MAP(kExposureProgram)},
    {0x8824, "SpectralSensitivity"},
    {0x8825, "GPSInfo"},
    {0x8827, "ISOSpeedRatings"},
    {0x8828, "OECF"},
    {0x9000, "ExifVersion", nullptr, 0, Decoder::MakeString},
    {0x9003, "DateTimeOriginal"},
    {0x9004, "DateTimeDigitized"},
    {0x9101, "ComponentsConfiguration", KW_MAP(kComponentsConfiguration)},
    {0x9102, "CompressedBitsPerPixel"},
    {0x9201, "ShutterSpeedValue"},
    {0x9202, "ApertureValue"},
    {0x9203, "BrightnessValue"},
    {0x9204, "ExposureBiasValue"},
    {0x9205, "MaxApertureValue"},
    {0x9206, "SubjectDistance"},
    {0x9207, "MeteringMode", KW_MAP(kMeteringMode)},
    {0x9208, "LightSource", KW_MAP(kLightSource)},
    {0x9209, "Flash", KW_MAP(kFlash)},
    {0x920A, "FocalLength"},
    {0x9214, "SubjectArea"},
    {0x927C, "MakerNote"},
    {0x9286, "UserComment", nullptr, 0, Decoder::MakeStringUC},
    {0x9290, "SubSecTime"},
    {0x9291, "SubSecTimeOriginal"},
    {0x9292, "SubSecTimeDigitized"},
    {0x9C9B, "XPTitle"},
    {0x9C9C, "XPComment"},
    {0x9C9D, "XPAuthor"},
    {0x9C9E, "XPKeywords"},
    {0x9C9F, "XPSubject"},
    {0xA000, "FlashPixVersion", nullptr, 0, Decoder::MakeString},
    {0xA001, "ColorSpace", KW_MAP(kColorSpace)},
    {0xA002, "ExifImageWidth"},
    {0xA003, "ExifImageLength"},
    {0xA005, "InteroperabilityOffset"},
    {0xA20B, "FlashEnergy"},
    {0xA20C, "SpatialFrequencyResponse"},
    {0xA20E, "FocalPlaneXResolution"},
    {0xA20F, "FocalPlaneYResolution"},
    {0xA210, "FocalPlaneResolutionUnit"},
    {0xA214, "SubjectLocation"},
    {0xA215, "ExposureIndex"},
    {0xA217, "SensingMethod", KW_MAP(kSensingMethod)},
    {0xA300, "FileSource", KW_MAP(kFileSource)},
    {0xA301, "SceneType", KW_MAP(kSceneType)},
    {0xA302, "CVAPattern"},
    {0xA401, "CustomRendered", KW_MAP(kCustomRendered)},
    {0xA402, "ExposureMode", KW_MAP(kExposureMode)},
    {0xA403, "WhiteBalance", KW_MAP(kWhiteBalance)},
    {0xA404, "DigitalZoomRatio"},
    {0xA405, "FocalLengthIn35mmFilm"},
    {0xA406, "SceneCaptureType", KW_MAP(kSceneCaptureType)},
    {0xA407, "GainControl", KW_MAP(kGainControl)},
    {0xA408, "Contrast", KW_MAP(kNormalSoftHard)},
    {0xA409, "Saturation", KW_MAP(kNormalLowHigh)},
    {0xA40A, "Sharpness", KW_MAP(kNormalSoftHard)},
    {0xA40B, "DeviceSettingDescription"},
    {0xA40C, "SubjectDistanceRange"},
    {0xA500, "Gamma"},
    {0xC4A5, "PrintIM"},
    {0xEA1C, "Padding"},
};

// Numbers for the Interoperability directory only. 0x0001 and 0x0002 are also GPS tags, so these
// rows cannot be merged into another table.
static const TagTable kIntrTags = {
    {0x0001, "InteroperabilityIndex"},
    {0x0002, "InteroperabilityVersion"},
    {0x1000, "RelatedImageFileFormat"},
    {0x1001, "RelatedImageWidth"},
    {0x1002, "RelatedImageLength"},
};

// Tag 0 is a real entry here (GPSVersionID), so 0 must not be taken to mean "no tag"; IFD_Tag uses
// -1 for that. No row has a map, so tableMapText gives nullopt for every tag of this table.
static const TagTable kGpsTags = {
    {0x0000, "GPSVersionID"},
    {0x0001, "GPSLatitudeRef"},
    {0x0002, "GPSLatitude"},
    {0x0003, "GPSLongitudeRef"},
    {0x0004, "GPSLongitude"},
    {0x0005, "GPSAltitudeRef"},
    {0x0006, "GPSAltitude"},
    {0x0007, "GPSTimeStamp"},
    {0x0008, "GPSSatellites"},
    {0x0009, "GPSStatus"},
    {0x000A, "GPSMeasureMode"},
    {0x000B, "GPSDOP"},
    {0x000C, "GPSSpeedRef"},
    {0x000D, "GPSSpeed"},
    {0x000E, "GPSTrackRef"},
    {0x000F, "GPSTrack"},
    {0x0010, "GPSImgDirectionRef"},
    {0x0011, "GPSImgDirection"},
    {0x0012, "GPSMapDatum"},
    {0x0013, "GPSDestLatitudeRef"},
    {0x0014, "GPSDestLatitude"},
    {0x0015, "GPSDestLongitudeRef"},
    {0x0016, "GPSDestLongitude"},
    {0x0017, "GPSDestBearingRef"},
    {0x0018, "GPSDestBearing"},
    {0x0019, "GPSDestDistanceRef"},
    {0x001A, "GPSDestDistance"},
    {0x001B, "GPSProcessingMethod"},
    {0x001C, "GPSAreaInformation"},
    {0x001D, "GPSDate"},
    {0x001E, "GPSDifferential"},
};

namespace {
// Nikon's published values.
const MapEntry kNikonFlashMode[] = {
    {0, "Did Not Fire"}, {1, "Fired, Manual"}, {7, "Fired, External"},
    {8, "Fired, Commander Mode"}, {9, "Fired, TTL Mode"},
};
const MapEntry kNikonAFFocusPosition[] = {{0, "Center"}, {1, "Top"}, {2, "Bottom"}, {3, "Left"}, {4, "Right"}};
// The code is two hexadecimal digits. The low one is the drive mode (0 single, 1 continuous, 2
// timer) and the high one the bracketing (0 none, 1 exposure, 4 white balance), so 0x41 is
// continuous with white balance bracketing. The lookup does not split them, so each combination
// needs its own entry.
const MapEntry kNikonBracketingMode[] = {
    {0x00, "Single frame, no bracketing"}, {0x01, "Continuous, no bracketing"},
    {0x02, "Timer, no bracketing"}, {0x10, "Single frame, exposure bracketing"},
    {0x11, "Continuous, exposure bracketing"}, {0x12, "Timer, exposure bracketing"},
    {0x40, "Single frame, white balance bracketing"}, {0x41, "Continuous, white balance bracketing"},
    {0x42, "Timer, white balance bracketing"},
};
// Has negative codes, which match only when the value was read as signed: a 16-bit -3 read as
// unsigned is 65533 and finds nothing. The arrays of the Canon maps further down work the other
// way round.
const MapEntry kNikonSaturation[] = {{-3, "B&W"}, {-2, "-2"}, {-1, "-1"}, {0, "0"}, {1, "1"}, {2, "2"}};
const MapEntry kNikonOldQuality[] = {
    {1, "VGA Basic"}, {2, "VGA Normal"}, {3, "VGA Fine"}, {4, "SXGA Basic"}, {5, "SXGA Normal"}, {6, "SXGA Fine"},
};
const MapEntry kNikonOldColorMode[] = {{1, "Color"}, {2, "Monochrome"}};
const MapEntry kNikonOldImageAdjustment[] = {
    {0, "Normal"}, {1, "Bright+"}, {2, "Bright-"}, {3, "Contrast+"}, {4, "Contrast-"},
};
// The codes do not follow the speeds: 5 is ISO 100, which lies between code 0 (ISO 80) and code 2
// (ISO 160). Codes 1 and 3 have no text.
const MapEntry kNikonOldCCDSpeed[] = {{0, "ISO 80"}, {2, "ISO 160"}, {4, "ISO 320"}, {5, "ISO 100"}};
const MapEntry kNikonOldWhiteBalance[] = {
    {0, "Auto"}, {1, "Preset"}, {2, "Daylight"}, {3, "Incandescent"},
    {4, "Fluorescent"}, {5, "Cloudy"}, {6, "Speed Light"},
};
} // namespace

// A name does not identify one tag here: ColorMode, SerialNumber and Saturation each belong to two
// numbers, for example 0x0094 and 0x00AA for Saturation, and only the first of those two has a
// map. The rows are not in ascending order either, as 0x0010 comes last, so code must not rely on
// the order in which they are written. Two preview rows borrow the maps of the main table,
// kCompression and kYCbCrPositioning.
static const TagTable kNikonNewerTags = {
    {0x0001, "MakernoteVersion", nullptr, 0, Decoder::MakeString},
    {0x0002, "ISOSetting", nullptr, 0, Decoder::MakeString},
    {0x0003, "ColorMode"},
    {0x0004, "Quality"},
    {0x0005, "Whitebalance"},
    {0x0006, "ImageSharpening"},
    {0x0007, "FocusMode"},
    {0x0008, "FlashSetting"},
    {0x0009, "AutoFlashMode"},
    {0x000B, "WhiteBalanceBias"},
    {0x000C, "WhiteBalanceRBCoeff"},
    {0x000D, "ProgramShift", nullptr, 0, Decoder::NikonEvBias},
    {0x000E, "ExposureDifference", nullptr, 0, Decoder::NikonEvBias},
    {0x000F, "ISOSelection"},
    {0x0011, "NikonPreview"},
    {0x0012, "FlashCompensation", nullptr, 0, Decoder::NikonEvBias},
    {0x0013, "ISOSpeedRequested"},
    {0x0016, "PhotoCornerCoordinates"},
    {0x0018, "FlashBracketCompensationApplied", nullptr, 0, Decoder::NikonEvBias},
    {0x0019, "AEBracketCompensationApplied"},
    {0x001A, "ImageProcessing"},
    {0x001B, "CropHiSpeed"},
    {0x001D, "SerialNumber"},
    {0x001E, "ColorSpace"},
    {0x001F, "VRInfo"},
    {0x0020, "ImageAuthentication"},
    {0x0022, "ActiveDLighting"},
    {0x0023, "PictureControl"},
    {0x0024, "WorldTime"},
    {0x0025, "ISOInfo"},
    {0x0080, "ImageAdjustment"},
    {0x0081, "ToneCompensation"},
    {0x0082, "AuxiliaryLens"},
    {0x0083, "LensType"},
    {0x0084, "LensMinMaxFocalMaxAperture"},
    {0x0085, "ManualFocusDistance"},
    {0x0086, "DigitalZoomFactor"},
    {0x0087, "FlashMode", KW_MAP(kNikonFlashMode)},
    {0x0088, "AFFocusPosition", KW_MAP(kNikonAFFocusPosition)},
    {0x0089, "BracketingMode", KW_MAP(kNikonBracketingMode)},
    {0x008A, "AutoBracketRelease"},
    {0x008B, "LensFStops"},
    {0x008C, "NEFCurve1"},
    {0x008D, "ColorMode"},
    {0x008F, "SceneMode"},
    {0x0090, "LightingType"},
    {0x0091, "ShotInfo"},
    {0x0092, "HueAdjustment"},
    {0x0093, "Compression"},
    {0x0094, "Saturation", KW_MAP(kNikonSaturation)},
    {0x0095, "NoiseReduction"},
    {0x0096, "NEFCurve2"},
    {0x0097, "ColorBalance"},
    {0x0098, "LensData"},
    {0x0099, "RawImageCenter"},
    {0x009A, "SensorPixelSize"},
    {0x009C, "Scene Assist"},
    {0x009E, "RetouchHistory"},
    {0x00A0, "SerialNumber"},
    {0x00A2, "ImageDataSize"},
    {0x00A5, "ImageCount"},
    {0x00A6, "DeletedImageCount"},
    {0x00A7, "TotalShutterReleases"},
    {0x00A8, "FlashInfo"},
    {0x00A9, "ImageOptimization"},
    {0x00AA, "Saturation"},
    {0x00AB, "DigitalVariProgram"},
    {0x00AC, "ImageStabilization"},
    {0x00AD, "Responsive AF"},
    {0x00B0, "MultiExposure"},
    {0x00B1, "HighISONoiseReduction"},
    {0x00B7, "AFInfo"},
    {0x00B8, "FileInfo"},
    {0x0100, "DigitalICE"},
    {0x0103, "PreviewCompression", KW_MAP(kCompression)},
    {0x0201, "PreviewImageStart"},
    {0x0202, "PreviewImageLength"},
    {0x0213, "PreviewYCbCrPositioning", KW_MAP(kYCbCrPositioning)},
    {0x0010, "DataDump"},
};

// Gives the numbers 3 to 7 other meanings than kNikonNewerTags does: 0x0003 is Quality here and
// ColorMode there. With the wrong table an entry still gets a plausible name, so a mix-up shows no
// error.
static const TagTable kNikonOlderTags = {
    {0x0003, "Quality", KW_MAP(kNikonOldQuality)},
    {0x0004, "ColorMode", KW_MAP(kNikonOldColorMode)},
    {0x0005, "ImageAdjustment", KW_MAP(kNikonOldImageAdjustment)},
    {0x0006, "CCDSpeed", KW_MAP(kNikonOldCCDSpeed)},
    {0x0007, "WhiteBalance", KW_MAP(kNikonOldWhiteBalance)},
};

namespace {
// Olympus' published values.
const MapEntry kOlympusJPEGQual[] = {{1, "SQ"}, {2, "HQ"}, {3, "SHQ"}};
const MapEntry kOlympusMacro[] = {{0, "Normal"}, {1, "Macro"}, {2, "SuperMacro"}};
// Shared by two makers: BWMode and NoiseReduction in kOlympusTags, and six rows of kFujifilmTags
// from Macro to AEWarning.
const MapEntry kOffOn[] = {{0, "Off"}, {1, "On"}};
// Here 2 is "On" and 3 is "Off", so kOffOn cannot replace this map; 0 and 1 have no text.
const MapEntry kOlympusFlashMode[] = {{2, "On"}, {3, "Off"}};
// The last code is the sum of two others: 1 (internal) + 4 (external) = 5. It is still found as a
// value of its own, not worked out from its parts.
const MapEntry kOlympusFlashDevice[] = {{0, "None"}, {1, "Internal"}, {4, "External"}, {5, "Internal + External"}};
// Used by the FocusMode rows of both kOlympusTags and kFujifilmTags.
const MapEntry kAutoManual[] = {{0, "Auto"}, {1, "Manual"}};
const MapEntry kNoYes[] = {{0, "No"}, {1, "Yes"}};
// Runs from high to low, so 0 is "High" and 1 is "Normal". The general maps have "Normal" at 0 and
// would give wrong text for this tag.
const MapEntry kOlympusContrast[] = {{0, "High"}, {1, "Normal"}, {2, "Low"}};
const MapEntry kOlympusCCDScanMode[] = {{0, "Interlaced"}, {1, "Progressive"}};
} // namespace

// Reuses numbers of the main table with other meanings: 0x0201 is JPEGQual here and the thumbnail
// offset JPEGInterchangeFormat there. The row named JPEGThumbnail gets its IFD name in front of it
// in a key, which keeps it apart from the bare "JPEGThumbnail" key of ExifData. SerialNumber is
// the name of two tags, 0x0404 and 0x101A, and 0x0F00 is written ahead of 0x0300.
static const TagTable kOlympusTags = {
    {0x0100, "JPEGThumbnail"},
    {0x0200, "SpecialMode", nullptr, 0, Decoder::OlympusSpecialMode},
    {0x0201, "JPEGQual", KW_MAP(kOlympusJPEGQual)},
    {0x0202, "Macro", KW_MAP(kOlympusMacro)},
    {0x0203, "BWMode", KW_MAP(kOffOn)},
    {0x0204, "DigitalZoom"},
    {0x0205, "FocalPlaneDiagonal"},
    {0x0206, "LensDistortionParams"},
    {0x0207, "SoftwareRelease"},
    {0x0208, "PictureInfo"},
    {0x0209, "CameraID", nullptr, 0, Decoder::MakeString},
    {0x0F00, "DataDump"},
    {0x0300, "PreCaptureFrames"},
    {0x0404, "SerialNumber"},
    {0x1000, "ShutterSpeedValue"},
    {0x1001, "ISOValue"},
    {0x1002, "ApertureValue"},
    {0x1003, "BrightnessValue"},
    {0x1004, "FlashMode", KW_MAP(kOlympusFlashMode)},
    {0x1005, "FlashDevice", KW_MAP(kOlympusFlashDevice)},
    {0x1006, "ExposureCompensation"},
    {0x1007, "SensorTemperature"},
    {0x1008, "LensTemperature"},
    {0x100B, "FocusMode", KW_MAP(kAutoManual)},
    {0x1017, "RedBalance"},
    {0x1018, "BlueBalance"},
    {0x101A, "SerialNumber"},
    {0x1023, "FlashExposureComp"},
    {0x1026, "ExternalFlashBounce", KW_MAP(kNoYes)},
    {0x1027, "ExternalFlashZoom"},
    {0x1028, "ExternalFlashMode"},
    {0x1029, "Contrast     int16u", KW_MAP(kOlympusContrast)},
    {0x102A, "SharpnessFactor"},
    {0x102B, "ColorControl"},
    {0x102C, "ValidBits"},
    {0x102D, "CoringFilter"},
    {0x102E, "OlympusImageWidth"},
    {0x102F, "OlympusImageHeight"},
    {0x1034, "CompressionRatio"},
    {0x1035, "PreviewImageValid", KW_MAP(kNoYes)},
    {0x1036, "PreviewImageStart"},
    {0x1037, "PreviewImageLength"},
    {0x1039, "CCDScanMode", KW_MAP(kOlympusCCDScanMode)},
    {0x103A, "NoiseReduction", KW_MAP(kOffOn)},
    {0x103B, "InfinityLensStep"},
    {0x103C, "NearLensStep"},
    {0x2010, "Equipment"},
    {0x2020, "CameraSettings"},
    {0x2030, "RawDevelopment"},
    {0x2040, "ImageProcessing"},
    {0x2050, "FocusInfo"},
    {0x3000, "RawInfo "},
};

namespace {
// Casio's published values.
const MapEntry kCasioRecordingMode[] = {
    {1, "Single Shutter"}, {2, "Panorama"}, {3, "Night Scene"}, {4, "Portrait"}, {5, "Landscape"},
};
const MapEntry kCasioQuality[] = {{1, "Economy"}, {2, "Normal"}, {3, "Fine"}};
const MapEntry kCasioFocusingMode[] = {{2, "Macro"}, {3, "Auto Focus"}, {4, "Manual Focus"}, {5, "Infinity"}};
const MapEntry kCasioFlashMode[] = {{1, "Auto"}, {2, "On"}, {3, "Off"}, {4, "Red Eye Reduction"}};
// Only the odd codes 11, 13 and 15 have a text; a value between them, such as 12, is not rounded
// to a neighbour.
const MapEntry kCasioFlashIntensity[] = {{11, "Weak"}, {13, "Normal"}, {15, "Strong"}};
const MapEntry kCasioWhiteBalance[] = {
    {1, "Auto"}, {2, "Tungsten"}, {3, "Daylight"}, {4, "Fluorescent"}, {5, "Shade"}, {129, "Manual"},
};
// 64 and 80 both give "Normal", so the text cannot be turned back into the stored code.
const MapEntry kCasioCCDSpeed[] = {
    {64, "Normal"}, {80, "Normal"}, {100, "High"}, {125, "+1.0"}, {244, "+3.0"}, {250, "+2.0"},
};
} // namespace

// Contrast uses the low/high map here, while the main table uses the soft/hard one: a stored 1
// reads "Low" in this maker note and "Soft" in the EXIF entry.
static const TagTable kCasioTags = {
    {0x0001, "RecordingMode", KW_MAP(kCasioRecordingMode)},
    {0x0002, "Quality", KW_MAP(kCasioQuality)},
    {0x0003, "FocusingMode", KW_MAP(kCasioFocusingMode)},
    {0x0004, "FlashMode", KW_MAP(kCasioFlashMode)},
    {0x0005, "FlashIntensity", KW_MAP(kCasioFlashIntensity)},
    {0x0006, "Object Distance"},
    {0x0007, "WhiteBalance", KW_MAP(kCasioWhiteBalance)},
    {0x000B, "Sharpness", KW_MAP(kNormalSoftHard)},
    {0x000C, "Contrast", KW_MAP(kNormalLowHigh)},
    {0x000D, "Saturation", KW_MAP(kNormalLowHigh)},
    {0x0014, "CCDSpeed", KW_MAP(kCasioCCDSpeed)},
};

namespace {
// Fujifilm's published values.
const MapEntry kFujiSharpness[] = {{1, "Soft"}, {2, "Soft"}, {3, "Normal"}, {4, "Hard"}, {5, "Hard"}};
// The codes are easier to follow in hexadecimal: 768, 769 and 770 are 0x300, 0x301 and 0x302,
// three kinds of fluorescent light that share a high byte. The whole number is compared, so an
// unlisted 0x303 does not fall back to the group.
const MapEntry kFujiWhiteBalance[] = {
    {0, "Auto"}, {256, "Daylight"}, {512, "Cloudy"}, {768, "DaylightColor-Fluorescent"},
    {769, "DaywhiteColor-Fluorescent"}, {770, "White-Fluorescent"}, {1024, "Incandescent"},
    {3840, "Custom"},
};
// 256 is "High" and 512 is "Low", the reverse of the order in kNormalLowHigh. Color and Tone both
// use this map.
const MapEntry kFujiNormalHighLow[] = {{0, "Normal"}, {256, "High"}, {512, "Low"}};
const MapEntry kFujiFlashMode[] = {{0, "Auto"}, {1, "On"}, {2, "Off"}, {3, "Red Eye Reduction"}};
// The codes 0 to 6 leave out 3, and the exposure modes follow in steps of 256, so 768 is "Manual
// Exposure".
const MapEntry kFujiPictureMode[] = {
    {0, "Auto"}, {1, "Portrait"}, {2, "Landscape"}, {4, "Sports"}, {5, "Night"}, {6, "Program AE"},
    {256, "Aperture Priority AE"}, {512, "Shutter Priority AE"}, {768, "Manual Exposure"},
};
} // namespace

// 0x1000 and up hold the settings, and tag 0 is a real row, the note's version. Many of the maps
// are shared with other tables, so look at their other users before changing a text.
static const TagTable kFujifilmTags = {
    {0x0000, "NoteVersion", nullptr, 0, Decoder::MakeString},
    {0x1000, "Quality"},
    {0x1001, "Sharpness", KW_MAP(kFujiSharpness)},
    {0x1002, "WhiteBalance", KW_MAP(kFujiWhiteBalance)},
    {0x1003, "Color", KW_MAP(kFujiNormalHighLow)},
    {0x1004, "Tone", KW_MAP(kFujiNormalHighLow)},
    {0x1010, "FlashMode", KW_MAP(kFujiFlashMode)},
    {0x1011, "FlashStrength"},
    {0x1020, "Macro", KW_MAP(kOffOn)},
    {0x1021, "FocusMode", KW_MAP(kAutoManual)},
    {0x1030, "SlowSync", KW_MAP(kOffOn)},
    {0x1031, "PictureMode", KW_MAP(kFujiPictureMode)},
    {0x1100, "MotorOrBracket", KW_MAP(kOffOn)},
    {0x1300, "BlurWarning", KW_MAP(kOffOn)},
    {0x1301, "FocusWarning", KW_MAP(kOffOn)},
    {0x1302, "AEWarning", KW_MAP(kOffOn)},
};

// Lists only entries with a plain value. The array entries 0x001 and 0x004 have tables of their
// own below, where a row stands for an array element instead of a tag.
static const TagTable kCanonTags = {
    {0x0006, "ImageType"},
    {0x0007, "FirmwareVersion"},
    {0x0008, "ImageNumber"},
    {0x0009, "OwnerName"},
};

namespace {
// Canon's published values; the arrays hold unsigned shorts, so -1 is 65535.
const MapEntry kCanonMacromode[] = {{1, "Macro"}, {2, "Normal"}};
const MapEntry kCanonQuality[] = {{2, "Normal"}, {3, "Fine"}, {5, "Superfine"}};
const MapEntry kCanonFlashMode[] = {
    {0, "Flash Not Fired"}, {1, "Auto"}, {2, "On"}, {3, "Red-Eye Reduction"}, {4, "Slow Synchro"},
    {5, "Auto + Red-Eye Reduction"}, {6, "On + Red-Eye Reduction"}, {16, "external flash"},
};
const MapEntry kCanonContinuousDriveMode[] = {{0, "Single Or Timer"}, {1, "Continuous"}};
// For element 7 of the array; element 32 is also named FocusMode but has its own codes. 1 is "AI
// Servo" here and "Continuous" in kCanonFocusMode32, so the two maps must stay apart. Codes 3 and
// 6 both read "MF".
const MapEntry kCanonFocusMode7[] = {
    {0, "One-Shot"}, {1, "AI Servo"}, {2, "AI Focus"}, {3, "MF"}, {4, "Single"}, {5, "Continuous"}, {6, "MF"},
};
const MapEntry kCanonImageSize[] = {{0, "Large"}, {1, "Medium"}, {2, "Small"}};
const MapEntry kCanonEasyShootingMode[] = {
    {0, "Full Auto"}, {1, "Manual"}, {2, "Landscape"}, {3, "Fast Shutter"}, {4, "Slow Shutter"},
    {5, "Night"}, {6, "B&W"}, {7, "Sepia"}, {8, "Portrait"}, {9, "Sports"}, {10, "Macro/Close-Up"},
    {11, "Pan Focus"},
};
// The code is a power of two, not the factor itself: 1 is 2x and 2 is 4x.
const MapEntry kCanonDigitalZoom[] = {{0, "None"}, {1, "2x"}, {2, "4x"}};
// "Low" is stored as -1, which an unsigned 16-bit read turns into 65535. If the array were read as
// signed, the lookup would get -1 and find nothing. Contrast, Saturation and Sharpness all use
// this map.
const MapEntry kCanonLowNormalHigh[] = {{65535, "Low"}, {0, "Normal"}, {1, "High"}};
// The codes stand for speeds and are not speeds themselves: 17 is ISO 100, and each step from 16
// to 19 doubles it. Code 0 refers the reader to the separate ISOSpeedRatings tag.
const MapEntry kCanonISO[] = {
    {0, "See ISOSpeedRatings Tag"}, {15, "Auto"}, {16, "50"}, {17, "100"}, {18, "200"}, {19, "400"},
};
const MapEntry kCanonMeteringMode[] = {{3, "Evaluative"}, {4, "Partial"}, {5, "Center-weighted"}};
const MapEntry kCanonFocusType[] = {{0, "Manual"}, {1, "Auto"}, {3, "Close-Up (Macro)"}, {8, "Locked (Pan Mode)"}};
const MapEntry kCanonAFPointSelected[] = {
    {0x3000, "None (MF)"}, {0x3001, "Auto-Selected"}, {0x3002, "Right"}, {0x3003, "Center"}, {0x3004, "Left"},
};
// Not the same codes as kExposureMode of the main table: 1 is "Program" here but "Manual Exposure"
// there.
const MapEntry kCanonExposureMode[] = {
    {0, "Easy Shooting"}, {1, "Program"}, {2, "Tv-priority"}, {3, "Av-priority"}, {4, "Manual"}, {5, "A-DEP"},
};
const MapEntry kCanonFlashActivity[] = {{0, "Did Not Fire"}, {1, "Fired"}};
const MapEntry kCanonFlashDetails[] = {
    {14, "External E-TTL"}, {13, "Internal Flash"}, {11, "FP Sync Used"},
    {7, "2nd(\"Rear\")-Curtain Sync Used"}, {4, "FP Sync Enabled"},
};
const MapEntry kCanonFocusMode32[] = {{0, "Single"}, {1, "Continuous"}};
const MapEntry kCanonWhiteBalance[] = {
    {0, "Auto"}, {1, "Sunny"}, {2, "Cloudy"}, {3, "Tungsten"}, {4, "Fluorescent"}, {5, "Flash"}, {6, "Custom"},
};
// The codes count 1/32 EV, with negative values in 16-bit two's complement. 0x0020 is 32, so 32/32
// = 1 EV; 0xFFC0 is 65472 - 65536 = -64, so -2 EV. Thirds are rounded to a multiple of 4: 0x000C
// is 12/32 = 0.375 and is shown as "0.33 EV". The keys are the unsigned forms, so a value read as
// signed would miss the negative half.
const MapEntry kCanonFlashBias[] = {
    {0xFFC0, "-2 EV"}, {0xFFCC, "-1.67 EV"}, {0xFFD0, "-1.50 EV"}, {0xFFD4, "-1.33 EV"},
    {0xFFE0, "-1 EV"}, {0xFFEC, "-0.67 EV"}, {0xFFF0, "-0.50 EV"}, {0xFFF4, "-0.33 EV"},
    {0x0000, "0 EV"}, {0x000C, "0.33 EV"}, {0x0010, "0.50 EV"}, {0x0014, "0.67 EV"},
    {0x0020, "1 EV"}, {0x002C, "1.33 EV"}, {0x0030, "1.50 EV"}, {0x0034, "1.67 EV"},
    {0x0040, "2 EV"},
};
} // namespace

// The row number is a position in the array, not a TIFF tag number, which is why IFD_Tag keeps -1
// as the tag of such entries. Positions without a row, such as 6, 8 and 9, have no name here. The
// two focal lengths at 23 and 24 are in units that element 25 defines: with 32 units per mm, a
// stored 1600 is 50 mm.
static const TagTable kCanonTag0x001 = {
    {1, "Macromode", KW_MAP(kCanonMacromode)},
    {2, "SelfTimer"},
    {3, "Quality", KW_MAP(kCanonQuality)},
    {4, "FlashMode", KW_MAP(kCanonFlashMode)},
    {5, "ContinuousDriveMode", KW_MAP(kCanonContinuousDriveMode)},
    {7, "FocusMode", KW_MAP(kCanonFocusMode7)},
    {10, "ImageSize", KW_MAP(kCanonImageSize)},
    {11, "EasyShootingMode", KW_MAP(kCanonEasyShootingMode)},
    {12, "DigitalZoom", KW_MAP(kCanonDigitalZoom)},
    {13, "Contrast", KW_MAP(kCanonLowNormalHigh)},
    {14, "Saturation", KW_MAP(kCanonLowNormalHigh)},
    {15, "Sharpness", KW_MAP(kCanonLowNormalHigh)},
    {16, "ISO", KW_MAP(kCanonISO)},
    {17, "MeteringMode", KW_MAP(kCanonMeteringMode)},
    {18, "FocusType", KW_MAP(kCanonFocusType)},
    {19, "AFPointSelected", KW_MAP(kCanonAFPointSelected)},
    {20, "ExposureMode", KW_MAP(kCanonExposureMode)},
    {23, "LongFocalLengthOfLensInFocalUnits"},
    {24, "ShortFocalLengthOfLensInFocalUnits"},
    {25, "FocalUnitsPerMM"},
    {28, "FlashActivity", KW_MAP(kCanonFlashActivity)},
    {29, "FlashDetails", KW_MAP(kCanonFlashDetails)},
    {32, "FocusMode", KW_MAP(kCanonFocusMode32)},
};

// Also numbered by array position. The same position means something else in the other array: 7 is
// WhiteBalance here and FocusMode in kCanonTag0x001, so each array must be decoded with its own
// table.
static const TagTable kCanonTag0x004 = {
    {7, "WhiteBalance", KW_MAP(kCanonWhiteBalance)},
    {9, "SequenceNumber"},
    {14, "AFPointUsed"},
    {15, "FlashBias", KW_MAP(kCanonFlashBias)},
    {19, "SubjectDistance"},
};

#undef KW_MAP

// The tables themselves are local to this source file; these references give them the external
// names that the header declares. The header only forward-declares TagTable, and a reference is
// enough for callers to pass a table on without knowing its layout. A new table needs both a line
// here and an extern declaration there.
const TagTable &EXIF_TAGS = kExifTags;
const TagTable &INTR_TAGS = kIntrTags;
const TagTable &GPS_TAGS = kGpsTags;
const TagTable &MAKERNOTE_NIKON_NEWER_TAGS = kNikonNewerTags;
const TagTable &MAKERNOTE_NIKON_OLDER_TAGS = kNikonOlderTags;
const TagTable &MAKERNOTE_OLYMPUS_TAGS = kOlympusTags;
const TagTable &MAKERNOTE_CASIO_TAGS = kCasioTags;
const TagTable &MAKERNOTE_FUJIFILM_TAGS = kFujifilmTags;
const TagTable &MAKERNOTE_CANON_TAGS = kCanonTags;
const TagTable &MAKERNOTE_CANON_TAG_0x001 = kCanonTag0x001;
const TagTable &MAKERNOTE_CANON_TAG_0x004 = kCanonTag0x004;

// Finds a text by comparing the whole value with each entry in turn. The maps are short and not
// all sorted, so a plain scan fits, and if a code were listed twice the first entry would win. The
// result points to a string literal: it stays valid for the whole run and must not be freed.
const char *mapLookup(const TagRow &row, qint64 value)
{
    // A row without a map has size 0, so the loop body does not run and the map pointer, null in
    // such a row, is not touched.
    for (int i = 0; i < row.mapSize; ++i) {
        if (row.map[i].value == value)
            return row.map[i].text;
    }
    // Null means "no text for this value", for an unknown code as well as for a row without a map;
    // callers must test it before building a string.
    return nullptr;
}

int tableSize(const TagTable &table)
{
    return int(table.rows().size());
}

// An unknown number gives a null QString, which also compares equal to "", so callers can use
// isEmpty(). For example, 0x0112 in EXIF_TAGS gives "Orientation", and the same number in GPS_TAGS
// gives "".
QString tableName(const TagTable &table, int tag)
{
    const TagRow *row = table.find(tag);
    return row ? QString::fromLatin1(row->name) : QString();
}

// Only consults the map and does not run a row's decoder. With EXIF_TAGS, tag 0x0128 and value 2
// give "Pixels/Inch", value 9 gives nullopt, and tag 0x9000 gives nullopt for any value because
// its text comes from a decoder.
std::optional<QString> tableMapText(const TagTable &table, int tag, qint64 value)
{
    const TagRow *row = table.find(tag);
    // The row pointer is tested first because mapLookup takes a reference and cannot be handed a
    // missing row. Both failures, no row and no entry, end up as the same null.
    const char *text = row ? mapLookup(*row, value) : nullptr;
    if (!text)
        return std::nullopt;
    return QString::fromLatin1(text);
}

// Copies the numbers in the order in which rows() gives them and does not sort. The ascending
// order that callers are promised therefore depends on TagTable, since some of the lists above are
// not written in ascending order.
QList<int> tableTags(const TagTable &table)
{
    QList<int> tags;
    for (const TagRow &row : table.rows())
        tags.append(row.tag);
    return tags;
}

} // namespace Kw_Exif
