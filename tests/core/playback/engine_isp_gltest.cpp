// The engine with the GL developer: a new clip leaves no stale developed
// image behind.

#include "EngineFakes.h"

#include "core/isp/RawISPProcessorGL.h"
#include "support/GLTestContext.h"
#include "support/ShaderSources.h"

#include <gtest/gtest.h>

using namespace korvane::core;

TEST(PlayerEngineGL, NewDecoderInvalidatesTheDevelopedImage)
{
    korvane::test::GLTestContext ctx;
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    auto processor = std::make_shared<RawISPProcessorGL>();
    korvane::test::provideShaders(*processor, false);
    {
        PlayerEngine engine;
        engine.setISPProcessor(processor);
        ASSERT_TRUE(engine.initializeVideoPipeline(16, 8));

        RawFrame frame;
        frame.width = 16;
        frame.height = 8;
        frame.stride = 16;
        frame.cfaPattern = CfaRGGB;
        frame.samples = std::make_shared<std::vector<uint16_t>>(16 * 8, 400);
        processor->process(frame);
        ASSERT_NE(processor->outputTexture(), 0u);

        engine.setDecoder(std::make_shared<fakes::ScriptedDecoder>(fakes::ScriptedDecoder::Script{}));
        EXPECT_EQ(processor->outputTexture(), 0u);
    }
    processor.reset(); // while the context is current
}
