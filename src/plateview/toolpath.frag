// Toolpath lines: unlit, in the colour of the segment's kind; layers at or above topLayer are not drawn.
VARYING vec2 kindLayer;

void MAIN()
{
    if (kindLayer.y > topLayer - 0.5)
        discard;
    int kind = int(kindLayer.x + 0.5);
    vec3 color = kind8;
    if (kind == 0)
        color = kind0;
    else if (kind == 1)
        color = kind1;
    else if (kind == 2)
        color = kind2;
    else if (kind == 3)
        color = kind3;
    else if (kind == 4)
        color = kind4;
    else if (kind == 5)
        color = kind5;
    else if (kind == 6)
        color = kind6;
    else if (kind == 7)
        color = kind7;
    FRAGCOLOR = vec4(color, 1.0);
}
