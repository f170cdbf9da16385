// The counting OpenGL layer: the definitions take their signatures from
// <GL/gl.h>, so a mismatch with the real library fails to compile, and an
// entry point the renderer starts to call fails to link until it is added.
#include "gl_count.h"

#include <GL/gl.h>

long gl_call_count;

extern "C" {

void glClear(GLbitfield) { gl_call_count++; }
void glMatrixMode(GLenum) { gl_call_count++; }
void glLoadIdentity(void) { gl_call_count++; }
void glFrustum(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) { gl_call_count++; }
void glLineWidth(GLfloat) { gl_call_count++; }
void glEnable(GLenum) { gl_call_count++; }
void glDisable(GLenum) { gl_call_count++; }
void glBindTexture(GLenum, GLuint) { gl_call_count++; }
void glPixelStorei(GLenum, GLint) { gl_call_count++; }
void glTexParameteri(GLenum, GLenum, GLint) { gl_call_count++; }
void glTexParameterf(GLenum, GLenum, GLfloat) { gl_call_count++; }
void glTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid *) { gl_call_count++; }
void glCopyTexSubImage2D(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei) { gl_call_count++; }
void glBlendFunc(GLenum, GLenum) { gl_call_count++; }
void glColor3f(GLfloat, GLfloat, GLfloat) { gl_call_count++; }
void glBegin(GLenum) { gl_call_count++; }
void glEnd(void) { gl_call_count++; }
void glVertex3f(GLfloat, GLfloat, GLfloat) { gl_call_count++; }
void glTexCoord2f(GLfloat, GLfloat) { gl_call_count++; }
void glTranslatef(GLfloat, GLfloat, GLfloat) { gl_call_count++; }
void glRotatef(GLfloat, GLfloat, GLfloat, GLfloat) { gl_call_count++; }

}  // extern "C"
