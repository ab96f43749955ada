[ServiceCommand]
Owner=MainZemtaService.ServiceExecute
Scale=10.0.0.1
CommandNo=5
OriginalFileName=font
FontNumber=0.fnt
