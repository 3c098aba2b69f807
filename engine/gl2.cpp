// SPDX-License-Identifier: GPL-3.0-or-later
#include "gl2.h"

#include <string>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

// The lock lives for the whole process: the snapshot and the view may call in
// before the first init, after a failed one and after a term.
pthread_mutex_t g_gl2_mutex = PTHREAD_MUTEX_INITIALIZER;
tDEC_PICTURE g_gl2_frame = {};

static int32_t g_gl2_mode = 0;
static GLuint g_gl2_program = 0;
static GLuint g_gl2_vshader = 0;
static GLuint g_gl2_fshader = 0;
static int32_t g_gl2_view_w = 0;
static int32_t g_gl2_view_h = 0;
static int32_t g_gl2_viewport[4] = {0, 0, 0, 0};
// Texture names of units 0, 1 and 2. The context is shared with the window
// toolkit, which owns small names of its own, so ours are generated.
static GLuint g_gl2_tex[3] = {0, 0, 0};
static uint8_t* g_gl2_block = nullptr;

static const char* const kVertexShader =
    "attribute vec4 position;\n"
    "attribute vec2 inputTextureCoordinate;\n"
    "varying vec2 v_texCord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = position;\n"
    "    v_texCord = inputTextureCoordinate;\n"
    "}\n";

static const char* const kFragmentPlanar =
    "#ifdef GL_ES\n"
    "precision highp float;\n"
    "#endif\n"
    "varying vec2 v_texCord;\n"
    "uniform sampler2D y_texture;\n"
    "uniform sampler2D u_texture;\n"
    "uniform sampler2D v_texture;\n"
    "void main()\n"
    "{\n"
    "    float y = 1.1643 * (texture2D(y_texture, v_texCord).r - 0.0625);\n"
    "    float u = texture2D(u_texture, v_texCord).r - 0.5;\n"
    "    float v = texture2D(v_texture, v_texCord).r - 0.5;\n"
    "    float r = y + 1.5958 * v;\n"
    "    float g = y - 0.39173 * u - 0.81290 * v;\n"
    "    float b = y + 2.017 * u;\n"
    "    gl_FragColor = vec4(r, g, b, 1.0);\n"
    "}\n";

// Semi-planar pictures: one body for both orders of the chroma pair (NV12:
// U then V, NV21: V then U); the text in front of it says which component of
// the luminance-alpha texture holds U and which V.
static const char* const kNV12Order = "#define U_PART r\n#define V_PART a\n";
static const char* const kNV21Order = "#define U_PART a\n#define V_PART r\n";
static const char* const kFragmentSemiPlanar =
    "#ifdef GL_ES\n"
    "precision highp float;\n"
    "#endif\n"
    "varying vec2 v_texCord;\n"
    "uniform sampler2D y_texture;\n"
    "uniform sampler2D uv_texture;\n"
    "void main()\n"
    "{\n"
    "    vec3 yuv;\n"
    "    yuv.x = 1.1643 * (texture2D(y_texture, v_texCord).r - 0.0627);\n"
    "    yuv.y = texture2D(uv_texture, v_texCord).U_PART - 0.5;\n"
    "    yuv.z = texture2D(uv_texture, v_texCord).V_PART - 0.5;\n"
    "    vec3 rgb = mat3(1.0, 1.0, 1.0,\n"
    "                    0.0, -0.214821, 2.127982,\n"
    "                    1.2802, -0.380589, 0.0) * yuv;\n"
    "    gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

void gl2_check_error(const char* /*label*/)
{
    // Bounded: a lost context may report errors forever.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

int gl2_compile_shader(unsigned int type, const char* text)
{
    GLuint shader = glCreateShader(type);
    if (shader == 0)
        return -1;
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        glDeleteShader(shader);
        return -2;
    }
    return static_cast<int>(shader);
}

int gl2_create_program(int32_t mode)
{
    GLuint program = glCreateProgram();
    if (program == 0)
        return -1;
    int vs = gl2_compile_shader(GL_VERTEX_SHADER, kVertexShader);
    if (vs <= 0) {
        glDeleteProgram(program);
        return -2;
    }
    std::string fragment;
    switch (mode) {
    case 0: fragment = kFragmentPlanar; break;
    case 1: fragment = std::string(kNV12Order) + kFragmentSemiPlanar; break;
    case 2: fragment = std::string(kNV21Order) + kFragmentSemiPlanar; break;
    default:
        glDeleteShader(vs);
        glDeleteProgram(program);
        return -3;
    }
    int fs = gl2_compile_shader(GL_FRAGMENT_SHADER, fragment.c_str());
    if (fs <= 0) {
        glDeleteShader(vs);
        glDeleteProgram(program);
        return -4;
    }
    glAttachShader(program, vs);
    gl2_check_error("attach vertex shader");
    glAttachShader(program, fs);
    gl2_check_error("attach fragment shader");
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        glDetachShader(program, vs);
        glDetachShader(program, fs);
        glDeleteShader(vs);
        glDeleteShader(fs);
        glDeleteProgram(program);
        return -5;
    }
    g_gl2_vshader = vs;
    g_gl2_fshader = fs;
    return static_cast<int>(program);
}

static void release_frame_locked()
{
    free(g_gl2_block);
    g_gl2_block = nullptr;
    g_gl2_frame = tDEC_PICTURE{};
}

int gl2_term()
{
    if (g_gl2_program != 0) {
        glUseProgram(0);
        gl2_check_error("use program 0");
        glDetachShader(g_gl2_program, g_gl2_vshader);
        gl2_check_error("detach vertex shader");
        glDeleteShader(g_gl2_vshader);
        gl2_check_error("delete vertex shader");
        g_gl2_vshader = 0;
        glDetachShader(g_gl2_program, g_gl2_fshader);
        gl2_check_error("detach fragment shader");
        glDeleteShader(g_gl2_fshader);
        gl2_check_error("delete fragment shader");
        g_gl2_fshader = 0;
        glDeleteProgram(g_gl2_program);
        gl2_check_error("delete program");
        g_gl2_program = 0;
    }
    if (g_gl2_tex[0] != 0) {
        glDeleteTextures(3, g_gl2_tex);
        gl2_check_error("delete textures");
        g_gl2_tex[0] = g_gl2_tex[1] = g_gl2_tex[2] = 0;
    }
    pthread_mutex_lock(&g_gl2_mutex);
    g_gl2_view_w = 0;
    g_gl2_view_h = 0;
    g_gl2_mode = 0;
    release_frame_locked();
    pthread_mutex_unlock(&g_gl2_mutex);
    return 0;
}

int gl2_init(int32_t view_w, int32_t view_h, int32_t mode)
{
    if (g_gl2_program != 0 || g_gl2_tex[0] != 0)
        gl2_term();
    int program = gl2_create_program(mode);
    if (program <= 0)
        return -1;
    glGenTextures(3, g_gl2_tex);
    gl2_check_error("gen textures");

    pthread_mutex_lock(&g_gl2_mutex);
    g_gl2_program = static_cast<GLuint>(program);
    g_gl2_view_w = view_w;
    g_gl2_view_h = view_h;
    g_gl2_mode = mode;
    release_frame_locked();
    g_gl2_viewport[0] = 0;
    g_gl2_viewport[1] = 0;
    g_gl2_viewport[2] = view_w;
    g_gl2_viewport[3] = view_h;
    pthread_mutex_unlock(&g_gl2_mutex);
    glViewport(0, 0, view_w, view_h);
    gl2_check_error("viewport");
    return 0;
}

void gl2_set_view_size(int32_t w, int32_t h)
{
    pthread_mutex_lock(&g_gl2_mutex);
    g_gl2_view_w = w;
    g_gl2_view_h = h;
    pthread_mutex_unlock(&g_gl2_mutex);
}

// Bytes of one plane: plane 0 has h rows, the chroma planes h / 2. The chroma
// planes get room for (h + 1) / 2 rows so that a reader of a 4:2:0 picture of
// odd height (the converter) stays inside the block.
static bool plane_bytes(int32_t stride, int32_t rows, int64_t* out)
{
    int64_t n = static_cast<int64_t>(stride) * rows;
    if (n > INT32_MAX)
        return false;
    *out = n;
    return true;
}

int gl2_set_frame(int32_t w, int32_t h, int32_t format, uint8_t* planes[3], int32_t strides[3])
{
    if (planes == nullptr || strides == nullptr || w <= 0 || h <= 0 || strides[0] < w ||
        strides[1] < 0 || strides[2] < 0)
        return -1;
    int64_t copy[3], room[3];
    if (!plane_bytes(strides[0], h, &copy[0]) || !plane_bytes(strides[1], h / 2, &copy[1]) ||
        !plane_bytes(strides[2], h / 2, &copy[2]))
        return -1;
    room[0] = copy[0];
    if (!plane_bytes(strides[1], (h + 1) / 2, &room[1]) || !plane_bytes(strides[2], (h + 1) / 2, &room[2]))
        return -1;
    int64_t total = room[0] + room[1] + room[2];
    if (total > INT32_MAX)
        return -1;

    pthread_mutex_lock(&g_gl2_mutex);
    const bool size_changed = w != g_gl2_frame.width || h != g_gl2_frame.height;
    if (size_changed || strides[0] != g_gl2_frame.strides[0] || strides[1] != g_gl2_frame.strides[1] ||
        strides[2] != g_gl2_frame.strides[2])
        release_frame_locked();
    if (g_gl2_block == nullptr) {
        g_gl2_block = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(total)));
        if (g_gl2_block == nullptr) {
            pthread_mutex_unlock(&g_gl2_mutex);
            return -1;
        }
        g_gl2_frame.planes[0] = g_gl2_block;
        g_gl2_frame.planes[1] = g_gl2_block + room[0];
        g_gl2_frame.planes[2] = g_gl2_block + room[0] + room[1];
        for (int i = 0; i < 3; ++i)
            g_gl2_frame.strides[i] = strides[i];
        g_gl2_frame.width = w;
        g_gl2_frame.height = h;
    }
    for (int i = 0; i < 3; ++i) {
        if (strides[i] != 0 && planes[i] != nullptr && copy[i] > 0)
            memcpy(g_gl2_frame.planes[i], planes[i], static_cast<size_t>(copy[i]));
    }
    g_gl2_frame.format = format;
    if (g_gl2_viewport[0] == 0 && g_gl2_viewport[1] == 0 && (g_gl2_viewport[2] == 0 || g_gl2_viewport[3] == 0)) {
        g_gl2_viewport[2] = g_gl2_view_w;
        g_gl2_viewport[3] = g_gl2_view_h;
    }
    pthread_mutex_unlock(&g_gl2_mutex);
    return size_changed ? 1 : 0;
}

int gl2_set_viewport(int32_t x, int32_t y, int32_t w, int32_t h, int32_t draw)
{
    pthread_mutex_lock(&g_gl2_mutex);
    g_gl2_viewport[0] = x;
    g_gl2_viewport[1] = y;
    g_gl2_viewport[2] = w;
    g_gl2_viewport[3] = h;
    pthread_mutex_unlock(&g_gl2_mutex);
    if (draw != 0)
        gl2_render();
    return 0;
}

// Caller holds the lock.
void gl2_apply_viewport()
{
    if (g_gl2_frame.planes[0] != nullptr)
        glViewport(g_gl2_viewport[0], g_gl2_viewport[1], g_gl2_viewport[2], g_gl2_viewport[3]);
}

// Defines a texture of the plane's picture columns only (cols texels of bpp
// bytes each) and fills it from rows that lie stride bytes apart; the padding
// behind the picture in every row never reaches the texture.
static void upload_texture(int unit, const char* sampler, GLenum format, int32_t bpp, GLsizei cols, GLsizei rows,
                           int32_t stride, const uint8_t* data)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, g_gl2_tex[unit]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), cols, rows, 0, format, GL_UNSIGNED_BYTE, nullptr);
    if (cols > 0 && rows > 0 && data != nullptr) {
        if (stride % bpp == 0) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / bpp);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, format, GL_UNSIGNED_BYTE, data);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        } else {
            // A row length counts whole texels; an odd stride of a pair plane goes row by row.
            for (GLsizei row = 0; row < rows; ++row)
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, cols, 1, format, GL_UNSIGNED_BYTE,
                                data + static_cast<size_t>(row) * static_cast<size_t>(stride));
        }
    }
    glUniform1i(glGetUniformLocation(g_gl2_program, sampler), unit);
}

// Texels of a plane's picture columns, never more than a row holds.
static GLsizei plane_cols(int32_t cols, int32_t stride, int32_t bpp)
{
    return static_cast<GLsizei>(std::max(0, std::min(cols, stride / bpp)));
}

int gl2_render()
{
    pthread_mutex_lock(&g_gl2_mutex);
    // Without a program (no init yet, or a failed one) nothing can be drawn.
    if (g_gl2_frame.planes[0] == nullptr || g_gl2_program == 0) {
        pthread_mutex_unlock(&g_gl2_mutex);
        return -1;
    }
    if (g_gl2_mode < 0 || g_gl2_mode > 2) {
        pthread_mutex_unlock(&g_gl2_mutex);
        return -2;
    }
    gl2_apply_viewport();
    glUseProgram(g_gl2_program);

    // Rows of the planes are packed at their stride, whatever its alignment.
    GLint old_align = 4, old_row_length = 0, old_buffer = 0, old_unpack_buffer = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_align);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &old_row_length);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &old_buffer);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &old_unpack_buffer);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);

    // Textures as wide as the picture, not as its strides: a decoder's rows
    // carry padding columns (a 320-pixel picture in rows of 384 bytes), and
    // those must not be drawn. Chroma has one column per two pixels.
    const tDEC_PICTURE& f = g_gl2_frame;
    const int32_t chroma_w = (f.width + 1) / 2;
    upload_texture(0, "y_texture", GL_LUMINANCE, 1, plane_cols(f.width, f.strides[0], 1), f.height, f.strides[0],
                   f.planes[0]);
    if (g_gl2_mode == 0) {
        upload_texture(1, "u_texture", GL_LUMINANCE, 1, plane_cols(chroma_w, f.strides[1], 1), f.height / 2,
                       f.strides[1], f.planes[1]);
        upload_texture(2, "v_texture", GL_LUMINANCE, 1, plane_cols(chroma_w, f.strides[2], 1), f.height / 2,
                       f.strides[2], f.planes[2]);
    } else {
        upload_texture(1, "uv_texture", GL_LUMINANCE_ALPHA, 2, plane_cols(chroma_w, f.strides[1], 2), f.height / 2,
                       f.strides[1], f.planes[1]);
    }

    static const GLfloat kPositions[8] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
    // The textures end with the picture's last column, so the right edge is
    // the picture's own edge for every size: nothing beyond it is left to cut
    // off, and nothing of the picture is cut.
    static const GLfloat kCoords[8] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    GLint pos = glGetAttribLocation(g_gl2_program, "position");
    GLint tex = glGetAttribLocation(g_gl2_program, "inputTextureCoordinate");
    if (pos >= 0) {
        glVertexAttribPointer(static_cast<GLuint>(pos), 2, GL_FLOAT, GL_FALSE, 0, kPositions);
        glEnableVertexAttribArray(static_cast<GLuint>(pos));
    }
    if (tex >= 0) {
        glVertexAttribPointer(static_cast<GLuint>(tex), 2, GL_FLOAT, GL_FALSE, 0, kCoords);
        glEnableVertexAttribArray(static_cast<GLuint>(tex));
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFlush();

    // Leave no pointer into this stack frame enabled and the shared state as found.
    if (pos >= 0)
        glDisableVertexAttribArray(static_cast<GLuint>(pos));
    if (tex >= 0)
        glDisableVertexAttribArray(static_cast<GLuint>(tex));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(old_buffer));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(old_unpack_buffer));
    glPixelStorei(GL_UNPACK_ALIGNMENT, old_align);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, old_row_length);
    glActiveTexture(GL_TEXTURE0);
    gl2_check_error("render");
    pthread_mutex_unlock(&g_gl2_mutex);
    return 0;
}
