// The XMP packet of Camera Raw settings for the chosen look.
#include "look/xmp_packet.h"

#include <cstdio>

#include "core/message.h"
#include "look/look_source.h"
#include "look/look_table.h"
#include "look/makernote_reader.h"

// The conversions take their values in the order of the snprintf call in look_build_xmp: the
// exposure as a floating-point number, four integers, then the curve's name and its points, both
// inserted as they stand. The plus flag writes a sign, so an exposure of 0.5 becomes +0.50. A
// literal percent sign would have to be doubled here.
static const char packet_format[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
    "   crs:Version=\"3.7\"\n"
    "   crs:HasSettings=\"True\"\n"
    "   crs:WhiteBalance=\"As Shot\"\n"
    "   crs:Exposure=\"%+.2f\"\n"
    "   crs:Shadows=\"%d\"\n"
    "   crs:Brightness=\"%+d\"\n"
    "   crs:Contrast=\"%+d\"\n"
    "   crs:Saturation=\"%+d\"\n"
    "   crs:Sharpness=\"25\"\n"
    "   crs:LuminanceSmoothing=\"0\"\n"
    "   crs:ColorNoiseReduction=\"25\"\n"
    "   crs:AutoExposure=\"False\"\n"
    "   crs:AutoShadows=\"False\"\n"
    "   crs:AutoBrightness=\"False\"\n"
    "   crs:AutoContrast=\"False\"\n"
    "   crs:ToneCurveName=\"%s\">\n"
    "   <crs:ToneCurve>\n"
    "    <rdf:Seq>%s</rdf:Seq>\n"
    "   </crs:ToneCurve>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

int look_build_xmp(LibRaw *processor, const LookSource *source, char *buffer, int size,
                   const char **look_name) {
    // Row 0 of the table serves when there is no processor.
    int row = 0;
    if (processor) {
        const libraw_data_t &d = processor->imgdata;
        row = look_select_row(d.idata.make, source ? source->picture_style : -1,
                              look_picture_control_name(processor, source),
                              d.makernotes.fuji.FilmMode);
    }
    const LookEntry &look = look_table[row];
    // Set before the buffer is looked at, so a caller can pass a null buffer to learn the name
    // alone.
    if (look_name) *look_name = msg_english() ? look.name_en : look.name_ja;
    if (!buffer || size <= 0) return 0;
    const ToneCurve &curve = tone_curves[look.tone_curve];
    int n = snprintf(buffer, (size_t)size, packet_format, look.exposure, look.shadows,
                     look.brightness, look.contrast, look.saturation, curve.name, curve.points);
    // snprintf returns the length the whole text needs, so n equal to size already means that the
    // last character was lost to the closing zero.
    if (n > 0 && n < size) return n;
    buffer[0] = '\0';  // a cut packet is no packet
    return 0;
}
