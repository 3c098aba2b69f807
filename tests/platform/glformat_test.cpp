// SPDX-License-Identifier: GPL-3.0-or-later
#include "glformat.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <gtest/gtest.h>

using namespace platform;

// Sets the default surface format through gl_prepare_application and checks it, then uses a
// context made with gl_legacy_format to exercise old-style GL. The default-format checks run on
// any Qt platform, but the rest is skipped unless that platform is xcb. The GL calls share one
// current context, and the draw uses the program and texture bound just before it. Success means
// that shaders compile and link and no GL error is raised; the drawn pixels are not read back.
TEST(GlFormat, LegacyContextRunsTheRenderersKindOfGl) {
    // After the app exists this sets the default format and arranges for the GL
    // driver to stay loaded at teardown, so the leak checker can still match it.
    gl_prepare_application();
    QSurfaceFormat def = QSurfaceFormat::defaultFormat();
    EXPECT_EQ(def.profile(), QSurfaceFormat::CompatibilityProfile);
    EXPECT_EQ(def.majorVersion(), 2);
    EXPECT_EQ(def.minorVersion(), 1);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs a display (Xvfb)";

    QOpenGLContext ctx;
    ctx.setFormat(gl_legacy_format());
    ASSERT_TRUE(ctx.create());
    QOffscreenSurface surface;
    // Takes the format the context really got, which may differ from the requested one, because
    // makeCurrent needs a surface compatible with the context.
    surface.setFormat(ctx.format());
    surface.create();
    ASSERT_TRUE(ctx.makeCurrent(&surface));
    EXPECT_NE(ctx.format().profile(), QSurfaceFormat::CoreProfile);
    // Folds the version into one number, so 2.1 gives 21 and 3.0 gives 30, and a newer context
    // passes as long as its profile is not core.
    EXPECT_GE(ctx.format().majorVersion() * 10 + ctx.format().minorVersion(), 21);

    QOpenGLFunctions* gl = ctx.functions();
    // Shaders without a version line, attribute/varying/texture2D/gl_FragColor.
    QOpenGLShaderProgram prog;
    ASSERT_TRUE(prog.addShaderFromSourceCode(QOpenGLShader::Vertex,
        "attribute vec4 pos; attribute vec2 tc; varying vec2 v_tc;\n"
        "void main() { gl_Position = pos; v_tc = tc; }\n")) << prog.log().toStdString();
    ASSERT_TRUE(prog.addShaderFromSourceCode(QOpenGLShader::Fragment,
        "varying vec2 v_tc; uniform sampler2D y;\n"
        "void main() { gl_FragColor = vec4(texture2D(y, v_tc).r); }\n")) << prog.log().toStdString();
    ASSERT_TRUE(prog.link()) << prog.log().toStdString();
    // Luminance textures.
    GLuint tex = 0;
    gl->glGenTextures(1, &tex);
    gl->glBindTexture(GL_TEXTURE_2D, tex);
    unsigned char pixels[16] = {};
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 4, 4, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels);
    EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Client-side vertex arrays.
    static const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    prog.bind();
    int loc = prog.attributeLocation("pos");
    // With no buffer bound, the pointer passed next is read as a client memory address; with one
    // bound it would be taken as an offset into that buffer.
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl->glVertexAttribPointer(loc, 2, GL_FLOAT, GL_FALSE, 0, quad);
    gl->glEnableVertexAttribArray(loc);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    gl->glDeleteTextures(1, &tex);
    ctx.doneCurrent();
}
