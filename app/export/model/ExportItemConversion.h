#pragma once
// Between export items and the user interface: the texts of a queue row, and
// the render-settings record of the dialog in both directions.

#include <cstdint>
#include <string>

#include "app/export/model/ExportItem.h"
#include "app/export/model/RenderTaskSettings.h"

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
