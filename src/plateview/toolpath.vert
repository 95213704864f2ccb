// Toolpath lines: passes each vertex's (kind, layer) to the fragment stage.
VARYING vec2 kindLayer;

void MAIN()
{
    kindLayer = UV0;
    POSITION = MODELVIEWPROJECTION_MATRIX * vec4(VERTEX, 1.0);
}
