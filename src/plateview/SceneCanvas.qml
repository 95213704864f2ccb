// The plate view: the bed, the objects and the toolpath preview in one View3D, driven by the
// coordinator of the PlateCanvas it is built on. Fills its parent; takes the mouse over its area.
import QtQuick
import QtQuick3D
import Vellomar.PlateView

PlateCanvas {
    id: canvas

    // The View3D's hits at a point of the canvas, nearest first, for the click rule.
    function pickAll(x, y) {
        const results = view.pickAll(x * view.resolution, y * view.resolution)
        const hits = []
        for (let i = 0; i < results.length; ++i)
            hits.push({ node: results[i].objectHit, normal: results[i].sceneNormal })
        return hits
    }

    // Where a scene-frame point appears in the canvas (x, y; z is the depth).
    function mapFrom3DScene(scenePosition) {
        const p = view.mapFrom3DScene(scenePosition)
        return Qt.vector3d(p.x / view.resolution, p.y / view.resolution, p.z)
    }

    readonly property var coordinatorObject: canvas.coordinator
    readonly property bool moving: coordinatorObject.moving

    View3D {
        id: view
        // While a heavy scene moves it is drawn at half the resolution and scaled up: the frame's
        // fragment work, all on the CPU with llvmpipe, drops to a quarter.
        readonly property real resolution: canvas.coordinatorObject.halfResolution ? 0.5 : 1
        width: canvas.width * resolution
        height: canvas.height * resolution
        scale: 1 / resolution
        transformOrigin: Item.TopLeft
        camera: sceneCamera

        environment: SceneEnvironment {
            backgroundMode: SceneEnvironment.Transparent
            clearColor: "transparent"
            // No multisampling: on Mesa's llvmpipe it drops line fragments near the bed and costs
            // every sample's work on the CPU.
            antialiasingMode: SceneEnvironment.NoAA
        }

        PerspectiveCamera {
            id: sceneCamera
            position: canvas.coordinatorObject.camera.position
            rotation: canvas.coordinatorObject.camera.rotation
            fieldOfView: 38
            clipNear: 0.5
            clipFar: 6000
        }

        // Key light: warm, from the upper right, casting the scene's shadows. Its ambient colour is
        // the scene's ambient term (Quick 3D has no ambient light node).
        DirectionalLight {
            eulerRotation: Qt.vector3d(-58.0645, 32.7273, 0)
            color: Qt.rgba(1.0, 0.96, 0.9, 1)
            brightness: 1.15
            ambientColor: canvas.coordinatorObject.ambientColor
            castsShadow: true
            shadowFactor: 55
            shadowFilter: 6
            shadowMapQuality: Light.ShadowMapQualityHigh
        }
        // Blue fill from the front left, fading with distance.
        PointLight {
            position: Qt.vector3d(-180, 210, 160)
            color: Qt.rgba(0.55, 0.7, 1.0, 1)
            brightness: 0.65
            constantFade: 1
            linearFade: 0
            quadraticFade: 0.13
        }
        // Rim light: orange, from behind.
        DirectionalLight {
            eulerRotation: Qt.vector3d(-75, -100, 0)
            color: Qt.rgba(1.0, 0.48, 0.24, 1)
            brightness: 0.42
        }

        // The bed: a dark slab whose top is y = 0, an orange outline and the two grids.
        Node {
            id: bedRoot
            Model {
                geometry: canvas.coordinatorObject.bedSlab
                castsShadows: false
                receivesShadows: true
                pickable: true
                materials: PrincipledMaterial {
                    baseColor: Qt.rgba(0.075, 0.085, 0.105, 1)
                    roughness: 0.82
                    metalness: 0.28
                }
            }
            Model {
                geometry: canvas.coordinatorObject.bedMinorGrid
                castsShadows: false
                receivesShadows: false
                materials: DefaultMaterial {
                    lighting: DefaultMaterial.NoLighting
                    diffuseColor: Qt.rgba(1, 1, 1, 0.1)
                    opacity: 0.6
                    depthDrawMode: Material.NeverDepthDraw
                }
            }
            Model {
                geometry: canvas.coordinatorObject.bedMajorGrid
                castsShadows: false
                receivesShadows: false
                materials: DefaultMaterial {
                    lighting: DefaultMaterial.NoLighting
                    diffuseColor: Qt.rgba(1, 1, 1, 0.18)
                    opacity: 0.8
                    depthDrawMode: Material.NeverDepthDraw
                }
            }
            Model {
                geometry: canvas.coordinatorObject.bedOutline
                castsShadows: false
                receivesShadows: false
                materials: DefaultMaterial {
                    lighting: DefaultMaterial.NoLighting
                    diffuseColor: Qt.rgba(1.0, 0.55, 0.2, 0.85)
                    opacity: 0.9
                    depthDrawMode: Material.NeverDepthDraw
                }
            }
        }

        // The objects, in the z-up bed frame; hidden while a preview is shown.
        Node {
            id: modelRoot
            visible: !canvas.coordinatorObject.modelRootHidden
            Node {
                id: bedFrame
                eulerRotation.x: -90
                Repeater3D {
                    model: canvas.coordinatorObject.objectNodes
                    delegate: Node {
                        id: placementNode
                        required property string objectId
                        required property vector3d placement
                        required property quaternion orientation
                        required property vector3d centering
                        required property QtObject meshGeometry
                        required property QtObject movingMeshGeometry
                        required property bool selected
                        readonly property bool light: canvas.moving && movingMeshGeometry !== null

                        position: placement
                        rotation: orientation
                        Component.onCompleted: canvas.coordinatorObject.registerPlacementNode(placementNode, objectId)
                        Component.onDestruction: canvas.coordinatorObject.unregisterPlacementNode(placementNode)

                        PrincipledMaterial {
                            id: objectMaterial
                            baseColor: placementNode.selected ? canvas.coordinatorObject.selectedDiffuse
                                                              : canvas.coordinatorObject.baseDiffuse
                            emissiveFactor: placementNode.selected ? canvas.coordinatorObject.selectedEmissive
                                                                   : Qt.vector3d(0, 0, 0)
                            metalness: 0.15
                            roughness: 0.38
                            cullMode: Material.NoCulling
                        }
                        Node {
                            position: placementNode.centering
                            Model {
                                geometry: placementNode.meshGeometry
                                visible: !placementNode.light
                                castsShadows: true
                                receivesShadows: true
                                pickable: true
                                materials: objectMaterial
                            }
                            Model {
                                geometry: placementNode.movingMeshGeometry
                                visible: placementNode.light
                                castsShadows: true
                                receivesShadows: true
                                materials: objectMaterial
                            }
                            // Keep both meshes on the GPU while the other one is drawn.
                            Model {
                                geometry: placementNode.meshGeometry
                                instancing: noInstances
                                materials: objectMaterial
                            }
                            Model {
                                geometry: placementNode.movingMeshGeometry
                                instancing: noInstances
                                materials: objectMaterial
                            }
                        }
                    }
                }
            }
        }

        // The toolpath preview, in the scene frame: one model per chunk, all sharing one material
        // whose cut-off hides the layers at or above the shown count. Each chunk has a second model
        // drawn with no instances: Quick 3D frees the buffers of hidden models and would upload them
        // again when they are shown, so that one keeps them in use while the chunk is hidden.
        Node {
            id: gcodeRoot
            Component.onCompleted: canvas.coordinatorObject.gcodeRoot = gcodeRoot
            Repeater3D {
                model: canvas.coordinatorObject.toolpathChunks
                delegate: Node {
                    id: chunk
                    required property QtObject chunkGeometry
                    required property bool reduced
                    required property bool shown
                    Model {
                        geometry: chunk.chunkGeometry
                        visible: chunk.shown
                        castsShadows: false
                        receivesShadows: false
                        pickable: false
                        materials: chunk.reduced ? standInMaterial : toolpathMaterial
                    }
                    Model {
                        geometry: chunk.chunkGeometry
                        instancing: noInstances
                        castsShadows: false
                        receivesShadows: false
                        pickable: false
                        materials: keeperMaterial
                    }
                }
            }
        }

        NoInstances {
            id: noInstances
        }
        // The keepers draw nothing; a built-in material takes the instancing they are declared with.
        DefaultMaterial {
            id: keeperMaterial
            lighting: DefaultMaterial.NoLighting
        }

        CustomMaterial {
            id: toolpathMaterial
            shadingMode: CustomMaterial.Unshaded
            vertexShader: "toolpath.vert"
            fragmentShader: "toolpath.frag"
            cullMode: Material.NoCulling
            property real topLayer: canvas.coordinatorObject.shownLayerCount
            property vector3d kind0: canvas.coordinatorObject.kindColors[0]
            property vector3d kind1: canvas.coordinatorObject.kindColors[1]
            property vector3d kind2: canvas.coordinatorObject.kindColors[2]
            property vector3d kind3: canvas.coordinatorObject.kindColors[3]
            property vector3d kind4: canvas.coordinatorObject.kindColors[4]
            property vector3d kind5: canvas.coordinatorObject.kindColors[5]
            property vector3d kind6: canvas.coordinatorObject.kindColors[6]
            property vector3d kind7: canvas.coordinatorObject.kindColors[7]
            property vector3d kind8: canvas.coordinatorObject.kindColors[8]
        }
        // The stand-ins drawn while the view moves share the shaders, with their own cut-off.
        CustomMaterial {
            id: standInMaterial
            shadingMode: CustomMaterial.Unshaded
            vertexShader: "toolpath.vert"
            fragmentShader: "toolpath.frag"
            cullMode: Material.NoCulling
            property real topLayer: canvas.coordinatorObject.standInLayerCount
            property vector3d kind0: canvas.coordinatorObject.kindColors[0]
            property vector3d kind1: canvas.coordinatorObject.kindColors[1]
            property vector3d kind2: canvas.coordinatorObject.kindColors[2]
            property vector3d kind3: canvas.coordinatorObject.kindColors[3]
            property vector3d kind4: canvas.coordinatorObject.kindColors[4]
            property vector3d kind5: canvas.coordinatorObject.kindColors[5]
            property vector3d kind6: canvas.coordinatorObject.kindColors[6]
            property vector3d kind7: canvas.coordinatorObject.kindColors[7]
            property vector3d kind8: canvas.coordinatorObject.kindColors[8]
        }
    }
}
