// The OpenGL translation (src/web/gl_translate.cpp) built natively under the
// renderer's own glow, with stand-ins for the page's WebGL calls that keep
// the state WebGL would have: which minifying filter each draw is made with.
#include "layers.h"
#include "visuals.h"
#include "web.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <vector>

namespace {

struct Draw {
    GLenum mode;
    int32_t count;
    bool textured;
    GLint min_filter;  // WebGL's at the draw
};
std::vector<Draw> draws;
GLint webgl_min_filter = GL_NEAREST_MIPMAP_LINEAR;  // WebGL's initial one

}  // namespace

extern "C" {
void webgl_clear(GLbitfield) {}
void webgl_draw(GLenum mode, const void *, int32_t count, int32_t textured, int32_t) {
    draws.push_back(Draw{mode, count, textured != 0, webgl_min_filter});
}
void webgl_blend_func(GLenum, GLenum) {}
void webgl_bind_texture(GLuint) {}
void webgl_texture(GLsizei, GLsizei, GLenum, GLenum) {}
void webgl_tex_parameter(GLenum name, GLint value) {
    if (name == GL_TEXTURE_MIN_FILTER) webgl_min_filter = value;
}
void webgl_pixel_store(GLenum, GLint) {}
void webgl_copy(GLint, GLint, GLint, GLint, GLsizei, GLsizei) {}
}

namespace {

// One frame's glow over whatever set_up_frame leaves, with the glow's quads
// `step` apart and the texture's minifying filter `min_filter`; the draws
// that sampled the texture.
std::vector<Draw> glow_draws(float step, GLint min_filter, float tilt_degrees = 0.0f) {
    create_feedback_texture();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    set_up_frame();
    feedback_gain = 1.0f;
    feedback_step = step;
    draws.clear();
    if (tilt_degrees != 0.0f) {
        // draw_feedback loads the identity modelview itself: a tilt goes in
        // the projection, which it leaves alone.
        glMatrixMode(GL_PROJECTION);
        glRotatef(tilt_degrees, 1.0f, 0.0f, 0.0f);
        glMatrixMode(GL_MODELVIEW);
    }
    draw_feedback();
    gl_translate_flush();
    std::vector<Draw> textured;
    for (const Draw &draw : draws)
        if (draw.textured) textured.push_back(draw);
    return textured;
}

TEST(GlTranslate, GlowDrawnWithTheMagnifyingFilterOnlyWhereTheMinifyingOneCannotApply) {
    struct Case {
        const char *what;
        float step;
        GLint min_filter;
        float tilt_degrees;
        GLint expected;  // WebGL's minifying filter for the glow's draw
    };
    const Case cases[] = {
        // The renderer's own: every quad shows the frame enlarged.
        {"quads on top of each other (step 0)", 0.0f, GL_NEAREST, 0.0f, GL_LINEAR},
        {"the opening's step", 0.012f, GL_NEAREST, 0.0f, GL_LINEAR},
        {"the largest step", 0.05f, GL_NEAREST, 0.0f, GL_LINEAR},
        {"a linear minifying filter", 0.05f, GL_LINEAR, 0.0f, GL_LINEAR},
        // Quads that recede shrink below the frame's size: minified.
        {"receding quads", -0.05f, GL_NEAREST, 0.0f, GL_NEAREST},
        // Not facing the screen: the scale varies over the quad; not judged.
        {"quads tilted away", 0.0f, GL_NEAREST, 30.0f, GL_NEAREST},
        // A mipmapping filter on a texture without mipmaps must stay, as
        // the texture it leaves incomplete draws black.
        {"a mipmapping minifying filter", 0.05f, GL_LINEAR_MIPMAP_LINEAR, 0.0f, GL_LINEAR_MIPMAP_LINEAR},
    };
    for (const Case &c : cases) {
        std::vector<Draw> textured = glow_draws(c.step, c.min_filter, c.tilt_degrees);
        ASSERT_EQ(textured.size(), 1u) << c.what << ": the twenty quads are one batch";
        EXPECT_EQ(textured[0].mode, (GLenum)GL_TRIANGLES) << c.what;
        EXPECT_EQ(textured[0].count, 20 * 6) << c.what;
        EXPECT_EQ(textured[0].min_filter, c.expected) << c.what;
    }
}

}  // namespace
