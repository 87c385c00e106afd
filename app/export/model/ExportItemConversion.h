#pragma once
// Between export items and the user interface: the texts of a queue row, and
// the render-settings record of the dialog in both directions.

#include <cstdint>
#include <string>

#include "app/export/model/ExportItem.h"
#include "app/export/model/RenderTaskSettings.h"
#include "app/files/FileInstance.h"

struct QueueItemDisplayInfo {
    std::string name;           // the item's fileName
    std::string formatLabel;
    std::string containerLabel;
    int32_t fps = 0;            // export frame rate, nearest whole number
    int32_t width = 0;
    int32_t height = 0;
    int32_t rangeStart = -1;    // -1 when the item has no range
    int32_t rangeEnd = -1;
    std::string status;         // "waiting"
};

QueueItemDisplayInfo queueItemDisplayInfo(const ExportItem& item);
RenderTaskSettings renderSettingsFromExportItem(const ExportItem& item);
ExportItem exportItemFromRenderSettings(const RenderTaskSettings& settings);

// The record of one opened clip for the render-settings dialog: its range
// (the whole clip when the stored range is reversed, or was never set and
// both ends are 0 while the clip has more than one frame), its settings, its
// frame count and recorded rate (24 when not above 0.001), `outputFolder`
// and the default choices of codec catalogue entry `formatIndex` (the first
// entry for an index outside the catalogue).
RenderTaskSettings renderSettingsFromFileInstance(const FileInstance& instance, const std::string& outputFolder,
                                                  int formatIndex);
